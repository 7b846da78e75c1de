"""How the kit shows a name that someone else chose (a student's file, a
teacher's folder): what is not printable, escaped."""
import os


def shown(name):
    """A name as the kit prints it: what is not printable, escaped."""
    text = os.fsencode(name).decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode() for c in text)

"""How the kit shows what others wrote (a student's file or program, a
teacher's folder): a name with what is not printable escaped, so that two
names never look alike; a text with its control characters visible, so
that none reaches a terminal or a report to act there."""
import os
import unicodedata


def escaped(c):
    """A character as its escape; a byte that was not UTF-8 (a surrogate
    of Python's file names) as the byte's."""
    if "\udc80" <= c <= "\udcff":
        return f"\\x{ord(c) - 0xDC00:02x}"
    return c.encode("unicode_escape").decode()


def shown(name):
    """A name as the kit prints it: its bytes that are not UTF-8 and its
    characters that are not printable escaped (\\xff, \\x1b), and a
    backslash doubled, so that no other name is shown alike."""
    text = os.fsencode(name).decode("utf-8", "surrogateescape")
    return "".join(c if c.isprintable() and c != "\\" else escaped(c) for c in text)


def visible(text):
    """A text (a build's messages, a program's output or fault report) with
    each control character but newline and tab shown as an escape (\\x1b,
    \\r), as cram's diff shows them."""
    return "".join(
        escaped(c) if c not in "\n\t" and unicodedata.category(c) == "Cc" else c for c in text
    )

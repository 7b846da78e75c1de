"""The learner's source files as the kit's messages show them."""

import os


def shown_path(file):
    """A source's path as the learner knows it: relative to the current
    directory when it lies there, otherwise its name alone (the program was
    built elsewhere, as a check builds it)."""
    relative = os.path.relpath(os.path.normpath(file))
    return os.path.basename(file) if relative.startswith("..") or not os.path.exists(file) else relative


def source_text(file, number):
    """Line NUMBER of FILE, tabs expanded, or None when it cannot be read."""
    try:
        with open(file, encoding="utf-8", errors="replace") as f:
            for i, text in enumerate(f, 1):
                if i == number:
                    return text.rstrip("\n").expandtabs()
    except OSError:
        pass
    return None


def quoted_line(number, text):
    """A source line as a report quotes it under its FILE:LINE."""
    return "%6s | %s" % (number, text)

"""Writing the kit's outputs so that nothing a program under check did can
redirect them: each file is written whole into a new file, created
exclusively (never through a link, never into a file that was there), then
renamed over its name, which replaces a link planted there rather than
following it; and only into a folder that no program under check made."""
import os

from kitcheck.sandbox import SANDBOX_IDS
from kitcheck.text import shown
from kitcheck.usage import Usage


class Unwritable(Usage):
    """An output that the kit will not write where it was asked to, and why."""


def open_folder(path, make=False):
    """The folder at path, opened (a descriptor); made first, when make says
    so and it is missing. Refused when it is a link, or a program under
    check made it (it belongs to one of the sandboxes' ids)."""
    if make:
        try:
            os.mkdir(path, 0o777)
        except FileExistsError:
            pass
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as error:
        if os.path.islink(path):
            raise Unwritable(f"{shown(path)}: a link, not a folder to write in") from None
        raise Unwritable(f"{shown(path)}: {error.strerror}") from None
    owner = os.fstat(fd).st_uid
    if owner in SANDBOX_IDS:
        os.close(fd)
        raise Unwritable(f"{shown(path)}: made by a program under check (its owner is {owner}), not written in")
    return fd


def write_into(folder, name, text):
    """Writes text (UTF-8; a name's undecodable bytes as escapes) as the
    file name in the open folder, whole or not at all."""
    data = text.encode("utf-8", "backslashreplace")
    while True:
        temporary = f".kit-{os.urandom(8).hex()}.tmp"
        try:
            fd = os.open(
                temporary,
                os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                0o666,
                dir_fd=folder,
            )
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        try:
            os.unlink(temporary, dir_fd=folder)
        except OSError:
            pass
        raise


def write_file(path, text):
    """Writes text as the file at path, in its folder."""
    folder = open_folder(os.path.dirname(path) or ".")
    try:
        write_into(folder, os.path.basename(path), text)
    except OSError as error:
        raise Unwritable(f"{shown(path)}: {error.strerror}") from None
    finally:
        os.close(folder)

from __future__ import annotations

import errno
import os
import secrets
import stat
from pathlib import Path
from random import SystemRandom
from typing import IO, Callable

from hashids import Hashids

from nalvo_shared._utilities import ID_ALPHABET, ID_MIN_LENGTH, ID_SALT, ID_UPPER_BOUND


def get_new_id() -> str:
    """Returns alphanumeric non-sequential unique ID avoiding commonly transposed characters."""
    hashids = Hashids(min_length=ID_MIN_LENGTH, alphabet=ID_ALPHABET, salt=ID_SALT)
    return hashids.encode(SystemRandom().randrange(0, ID_UPPER_BOUND))


def replace_file(path: Path, write: Callable[[IO], None], binary: bool) -> None:
    """Write a file with ``write`` and put it in place of ``path`` only once it is complete.

    ``write`` gets a new file beside ``path`` (binary, or text in the platform's default
    encoding); when it returns, that file is renamed onto ``path``. Until then an existing
    file at ``path`` is untouched, and when writing fails the new file is removed again, so
    the folder is left as it was. A link at ``path`` stays: the file it names is replaced.
    A file that already exists keeps its permissions; a new one gets those of a plain open.
    Missing folders are not created.
    """
    target = Path(os.path.realpath(path))
    if target.is_dir():
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), str(path))
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        mode = None
    while True:
        temp = target.with_name("." + target.name + "." + secrets.token_hex(6) + ".tmp")
        try:
            handle = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:  # another writer's name: draw again
            continue
    try:
        with os.fdopen(handle, "wb" if binary else "w") as file:
            write(file)
            file.flush()
            os.fsync(file.fileno())
        if mode is not None:
            os.chmod(temp, mode)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise

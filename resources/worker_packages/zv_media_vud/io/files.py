"""The small files of a room: the JSON files one node writes for the next,
and the names of the user-list files they point to."""
from __future__ import annotations

import contextlib
import json
import os
import shutil
import tempfile
from typing import Any, Iterator, Optional

from ..error import MediaVudError

__all__ = ["write_json", "read_json", "read_json_file", "exists", "file_in", "is_plain_file_name", "staged"]


def write_json(path: str, value: Any) -> None:
    """Writes `value` as compact JSON with sorted keys."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, separators=(",", ":"), sort_keys=True)


def read_json(path: str) -> Any:
    """The JSON value of the file at `path`."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def exists(path: Optional[str]) -> bool:
    """Whether `path` is given and exists."""
    return os.path.exists(path) if path else False


def read_json_file(path: Optional[str], what: str) -> Any:
    """The JSON value that a node before this one wrote at `path`; a missing
    or invalid file is a safe error naming `what`."""
    if not path or not os.path.exists(path):
        raise MediaVudError.from_safe(f"The {what} has not been computed")
    try:
        return read_json(path)
    except ValueError as error:
        raise MediaVudError.from_safe(f"The {what} is not valid JSON") from error


def is_plain_file_name(name: object) -> bool:
    """Whether `name` names a file in its directory itself: a plain name,
    not a path that leads elsewhere."""
    return isinstance(name, str) and os.path.basename(name) == name and name not in ("", ".", "..")


def file_in(directory: str, name: object, refusal: str) -> str:
    """The path of the file `name` that a listing in `directory` names; a
    name that is not a plain file name is refused with the safe error
    `refusal`."""
    if not is_plain_file_name(name):
        raise MediaVudError.from_safe(refusal)
    assert isinstance(name, str)
    return os.path.join(directory, name)


def _remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


@contextlib.contextmanager
def staged(output_dir: str) -> Iterator[str]:
    """A directory for what a step writes into `output_dir`: a hidden one
    inside it, whose files and folders take their places in `output_dir`
    (replacing older ones) only when the block ends without an error, and
    which is removed in any case. A step that fails leaves none of its
    tables, whole or in part, in its output."""
    os.makedirs(output_dir, exist_ok=True)
    stage = tempfile.mkdtemp(prefix=".staged-", dir=output_dir)
    try:
        yield stage
        for name in sorted(os.listdir(stage)):
            target = os.path.join(output_dir, name)
            _remove(target)
            os.replace(os.path.join(stage, name), target)
    finally:
        shutil.rmtree(stage, ignore_errors=True)

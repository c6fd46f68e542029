"""The small files of a room: the JSON files one node writes for the next,
and the names of the user-list files they point to."""
from __future__ import annotations

import json
import os
from typing import Any, Optional

from ..error import MediaVudError

__all__ = ["write_json", "read_json", "read_json_file", "exists", "file_in", "is_plain_file_name"]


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

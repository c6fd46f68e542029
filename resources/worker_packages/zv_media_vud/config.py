"""The room configuration file that the compiler places in every room."""
from __future__ import annotations

import json
import re
from typing import Any, Mapping

from .error import MediaVudError


def _snake_case(key: str) -> str:
    return re.sub(r"(?<!^)(?=[A-Z])", "_", key).lower()


class Config:
    """A room configuration: each camelCase key of the file is an attribute
    of its snake_case name ("enableLookalike" -> enable_lookalike)."""

    def __init__(self, values: Mapping[str, Any]) -> None:
        self._values = dict(values)
        self._by_attribute = {_snake_case(key): key for key in self._values}

    def __getattr__(self, name: str) -> Any:
        try:
            return self._values[self.__dict__["_by_attribute"][name]]
        except KeyError:
            raise AttributeError(f"the room configuration has no key for {name!r}") from None

    def __getitem__(self, key: str) -> Any:
        return self._values[key]

    def __contains__(self, key: object) -> bool:
        return key in self._values

    def as_dict(self) -> dict[str, Any]:
        """A copy of the file's keys and values."""
        return dict(self._values)


def load_config(path: str) -> Config:
    """Reads the room configuration file at `path` (a JSON object)."""
    try:
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
    except (OSError, ValueError) as error:
        raise MediaVudError.from_safe(f"Cannot read the room configuration: {error}") from error
    if not isinstance(values, dict):
        raise MediaVudError.from_safe("The room configuration is not a JSON object")
    return Config(values)

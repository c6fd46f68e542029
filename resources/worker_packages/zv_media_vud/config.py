"""The room configuration files that the compilers place in every room:
"lm_vud_config.json" of the media insights and lookalike media rooms and
"config.json" of the audience builder rooms."""
from __future__ import annotations

import json
import re
from typing import Any, ClassVar, Mapping

from .error import MediaVudError

__all__ = ["Config", "RoomConfig", "load_config", "load_room_config", "checked_lookalike_config"]


def _snake_case(key: str) -> str:
    return re.sub(r"(?<!^)(?=[A-Z])", "_", key).lower()


class Config:
    """A room configuration: each camelCase key of the file is an attribute
    of its snake_case name ("enableLookalike" -> enable_lookalike)."""

    # Shorter names that scripts use for some keys' attributes.
    ALIASES: ClassVar[dict[str, str]] = {}

    def __init__(self, values: Mapping[str, Any]) -> None:
        self._values = dict(values)
        self._by_attribute = {_snake_case(key): key for key in self._values}

    def __getattr__(self, name: str) -> Any:
        try:
            return self._values[self.__dict__["_by_attribute"][self.ALIASES.get(name, name)]]
        except KeyError:
            raise AttributeError(f"the room configuration has no key for {name!r}") from None

    def __getitem__(self, key: str) -> Any:
        return self._values[key]

    def __contains__(self, key: object) -> bool:
        return key in self._values

    def as_dict(self) -> dict[str, Any]:
        """A copy of the file's keys and values."""
        return dict(self._values)


class RoomConfig(Config):
    """The audience builder's room configuration ("enableRemarketing" ->
    ``enable_remarketing``; ``enable_rulebased`` for
    "enableRuleBasedAudiences")."""

    ALIASES: ClassVar[dict[str, str]] = {"enable_rulebased": "enable_rule_based_audiences"}


def _read_object(path: str, refusal: str, with_reason: bool) -> dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
    except (OSError, ValueError) as error:
        raise MediaVudError.from_safe(f"{refusal}: {error}" if with_reason else refusal) from error
    if not isinstance(values, dict):
        raise MediaVudError.from_safe("The room configuration is not a JSON object")
    return values


def load_config(path: str) -> Config:
    """Reads the room configuration file at `path` (a JSON object)."""
    return Config(_read_object(path, "Cannot read the room configuration", with_reason=True))


def load_room_config(path: str) -> RoomConfig:
    """Reads the audience builder's room configuration file at `path` (a
    JSON object); a file that cannot be read is refused without its reason."""
    return RoomConfig(_read_object(path, "Cannot read the room configuration", with_reason=False))


def _found(value: Any) -> str:
    """A value of the room configuration as an error shows what it found."""
    text = json.dumps(value, sort_keys=True)
    return text if len(text) <= 80 else text[:77] + "..."


def checked_lookalike_config(config: Any, evaluation_types: tuple[str, ...]) -> dict[str, Any]:
    """A copy of the lookalike rooms' configuration (the content of
    "lm_vud_config.json"): exactly "modelEvaluation" (null, or the lists
    "preScopeMerge" and "postScopeMerge" of kinds of `evaluation_types`)
    and "enableDebugMode" (a boolean or null); anything else is refused
    with a safe error that says what was found and what is needed."""
    keys = {"modelEvaluation", "enableDebugMode"}
    if not isinstance(config, dict):
        raise MediaVudError.from_safe(
            f"The room configuration must be an object with the keys enableDebugMode and modelEvaluation; found "
            f"{_found(config)}")
    if set(config) != keys:
        raise MediaVudError.from_safe(
            "The room configuration must hold exactly the keys enableDebugMode and modelEvaluation; found "
            f"{', '.join(sorted(config)) or 'no key'}")
    evaluation = config["modelEvaluation"]
    kinds = ", ".join(evaluation_types)
    if evaluation is not None and not isinstance(evaluation, dict):
        raise MediaVudError.from_safe(
            "The room configuration's modelEvaluation must be null or an object with the lists preScopeMerge and "
            f"postScopeMerge; found {_found(evaluation)}")
    lists = evaluation if isinstance(evaluation, dict) else {}
    for key in ("preScopeMerge", "postScopeMerge") if evaluation is not None else ():
        values = lists.get(key)
        if not isinstance(values, list) or any(v not in evaluation_types for v in values):
            raise MediaVudError.from_safe(
                f"The room configuration's modelEvaluation.{key} must be a list of evaluation kinds among {kinds}; "
                f"found {_found(values)}")
    if config["enableDebugMode"] not in (True, False, None):
        raise MediaVudError.from_safe("The room configuration's enableDebugMode must be true, false or null; found "
                                      f"{_found(config['enableDebugMode'])}")
    return dict(config)

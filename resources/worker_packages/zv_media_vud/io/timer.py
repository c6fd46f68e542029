"""The timer report of a container: "timer_report.csv" in the node's output,
which the room's debug copy of the node ("<node>_timer_report") exposes.

The report is a CSV text with the header "step,seconds" and one row per
entry point of a family module (``zv_media_vud.families.*``) that the
script called, in call order: the entry point's name and its wall-clock
time in seconds, three decimals. An entry point that another one calls
is part of its caller's row. The file is written when the timer starts
(header only) and again after every step, so a script that fails still
leaves the steps it finished.

The script's preamble starts the timer before it imports its family's
module (``start``). A node reports its times when the room is in debug
mode: the room configuration file that the node mounts says so
("enableDebugMode" true). A node that mounts no configuration file cannot
tell, and reports nothing: outside debug mode a node's output is exactly what
its step writes (its debug copy, where there is one, then copies nothing, as
the copy command allows). Without a report the package runs as if the timer
did not exist.
"""
from __future__ import annotations

import functools
import importlib.abc
import importlib.machinery
import inspect
import json
import os
import sys
import time
from types import ModuleType
from typing import Any, Callable, Optional, Sequence, TypeVar

__all__ = ["CONFIG_FILES", "REPORT_FILE", "TimerReport", "debug_mode", "start"]

REPORT_FILE = "timer_report.csv"
# The room configuration files that say whether the room is in debug mode:
# that of the media insights and lookalike rooms, that of the audience builder.
CONFIG_FILES = ("lm_vud_config.json", "config.json")
_FAMILIES = "zv_media_vud.families."

F = TypeVar("F", bound=Callable[..., Any])


def debug_mode(input_dir: str) -> bool:
    """Whether a node reports its times: the "enableDebugMode" of the first
    room configuration file (``CONFIG_FILES``) that `input_dir` holds (False
    when it cannot be read, the script's own reading of it reports why, and
    when it holds none)."""
    for name in CONFIG_FILES:
        path = os.path.join(input_dir, name)
        if os.path.isfile(path):
            try:
                with open(path, encoding="utf-8") as f:
                    values = json.load(f)
            except (OSError, ValueError):
                return False
            return isinstance(values, dict) and values.get("enableDebugMode") is True
    return False


class TimerReport:
    """The steps timed so far, written to `path` after each."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.steps: list[tuple[str, float]] = []
        self._depth = 0
        self.write()

    def write(self) -> None:
        rows = "".join(f"{step},{seconds:.3f}\n" for step, seconds in self.steps)
        with open(self.path, "w", encoding="utf-8", newline="") as f:
            f.write("step,seconds\n" + rows)

    def timed(self, function: F) -> F:
        """`function`, adding a row with its name and time to the report
        when it is not called by another timed function."""
        @functools.wraps(function)
        def timed_call(*args: Any, **kwargs: Any) -> Any:
            if self._depth:
                return function(*args, **kwargs)
            self._depth += 1
            started = time.monotonic()
            try:
                return function(*args, **kwargs)
            finally:
                self._depth -= 1
                self.steps.append((function.__name__, time.monotonic() - started))
                self.write()

        timed_call.__dict__["_timed"] = True
        return timed_call  # type: ignore[return-value]

    def time_entry_points(self, module: ModuleType) -> None:
        """Times the functions that `module` defines and exports."""
        for name in getattr(module, "__all__", ()):
            value = module.__dict__.get(name)
            if inspect.isfunction(value) and value.__module__ == module.__name__ \
                    and not getattr(value, "_timed", False):
                setattr(module, name, self.timed(value))


class _TimedFamilies(importlib.abc.MetaPathFinder):
    """Finds the family modules as the path finder does and times their entry
    points once a module has run."""

    def __init__(self, report: TimerReport) -> None:
        self.report = report

    def find_spec(self, fullname: str, path: Optional[Sequence[str]],
                  target: Optional[ModuleType] = None) -> Optional[importlib.machinery.ModuleSpec]:
        if not fullname.startswith(_FAMILIES):
            return None
        spec = importlib.machinery.PathFinder.find_spec(fullname, path, target)
        loader = spec.loader if spec is not None else None
        if loader is None or not hasattr(loader, "exec_module"):
            return spec
        run = loader.exec_module
        report = self.report

        def exec_module(module: ModuleType) -> None:
            run(module)
            report.time_entry_points(module)

        setattr(loader, "exec_module", exec_module)
        return spec


def start(output_dir: str, mounted: str) -> Optional[TimerReport]:
    """Starts the node's timer report in `output_dir` when the node reports
    its times (``debug_mode`` of the folder of `mounted`, a file that the
    node mounts, such as the package archive); call it before the family
    module is imported. Returns the report, or None."""
    if not debug_mode(os.path.dirname(mounted)):
        return None
    report = TimerReport(os.path.join(output_dir, REPORT_FILE))
    for name, module in list(sys.modules.items()):
        if name.startswith(_FAMILIES) and module is not None:
            report.time_entry_points(module)
    sys.meta_path.insert(0, _TimedFamilies(report))
    return report

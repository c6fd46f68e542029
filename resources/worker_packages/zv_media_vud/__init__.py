"""Worker-side package of the media rooms (media insights, lookalike media,
audience builder) and of data labs.

At the package level are
- the modules, each imported when first asked for (``zv.data_lab``,
  ``zv.utils``);
- the names that a module of the package lists in its ``__all__``, the
  modules taken in name order, so that the enclave scripts can call
  ``zv.<entry point>`` after ``import zv_media_vud as zv``: the entry points
  of the family whose archive this is (those of the release module of a
  version's overlay, or of ``lookalike``), and the names every family has
  (``__all__`` here): the error type of the room computations
  (``error.MediaVudError``) and the Spark session helper
  (``spark.spark_session``, or the audience builder release's own).
"""
from __future__ import annotations

import importlib
import pkgutil
from typing import Any

__all__ = ["MediaVudError", "spark_session"]

_MODULES = sorted(m.name for m in pkgutil.iter_modules(__path__) if not m.name.startswith("_"))


def __getattr__(name: str) -> Any:
    if name.startswith("_"):
        raise AttributeError(name)
    # A module of the package by its name (``zv.data_lab``, ``zv.utils``).
    if name in _MODULES:
        return importlib.import_module(f"{__name__}.{name}")
    for module_name in _MODULES:
        module = importlib.import_module(f"{__name__}.{module_name}")
        exported = getattr(module, "__all__", ())
        if name in exported:
            return getattr(module, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_MODULES))

"""Worker-side package of the media rooms (media insights, lookalike media,
audience builder). Each family keeps its entry points in its own module of
this package; a name asked of the package itself is looked up in those
modules, so that the enclave scripts can call ``zv.<entry point>`` after
``import zv_media_vud as zv``."""
import importlib
import pkgutil

_MODULES = sorted(m.name for m in pkgutil.iter_modules(__path__) if not m.name.startswith("_"))


def __getattr__(name):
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

"""Compiler of high-level data clean room descriptions into the platform's
protocol messages; the functions are those of the extension module
`velmora_vud_compiler._kvl_py` (docs/reference.md)."""
from importlib import metadata as _metadata

try:
    __version__ = _metadata.version(__name__)
except _metadata.PackageNotFoundError:  # an in-place build tree, not installed
    __version__ = "0+unknown"

"""Release 0.1.0 of the worker package, as flat lookalike rooms of version 0
carry it: the entry points of their scripts at the package level
(``zv.score_users``, ``zv.overlap.compute_overlap`` and the others)."""
from . import legacy_lookalike as _legacy

RELEASE = "0.1.0"

globals().update(_legacy.entry_points(RELEASE))
__all__ = list(_legacy.entry_points(RELEASE))

"""Worker-side package of the media rooms (media insights, lookalike media,
audience builder) and of data labs.

- ``families``: the entry points each family's enclave scripts call, one
  module per family (``zv_media_vud.families.ab_media``, ...); a script
  imports its family's module explicitly.
- ``steps``: the computations by concern (overlap, insights, training
  data, models, scoring, evaluation, audiences, data-lab statistics), each
  on the engines that run it.
- ``rules``: the rules of the published numbers (rounding, noise, minimum
  sizes, reach) and of the models' features, defined once.
- ``io``: where tables and files are read and written: the Spark session,
  the SQLite files, the pandas tables, the JSON files, the ingestion of the
  leaf tables.
- ``config``: the room configuration files; ``error``: the error of a room
  computation; ``releases``: what an archive's release module
  (``release.py``, one per archive) says about the family and version it
  serves.

The package level holds only `MediaVudError`, which every family raises.
"""
from .error import MediaVudError

__all__ = ["MediaVudError"]

"""The entry points that the enclave scripts of each family call, one
module per family: a script imports its family's module explicitly
(``import zv_media_vud.families.ab_media as zv``) and calls ``zv.<entry
point>``. Each entry point reads its inputs, runs the steps of
``zv_media_vud.steps`` on the engine its script opens (Spark, or SQLite and
pandas where the script opens no session) and writes its outputs; what a
version does differently is a switch of the archive's release
(``zv_media_vud.releases``).

- ``media_insights``: media insights rooms, compute versions 0 to 5.
- ``ab_media``: audience builder rooms, versions 0 to 7.
- ``lookalike_media``: lookalike media computes (versions 2 and 3, and the
  scripts version 1 shares with them).
- ``lookalike_media_v1``: the scripts of lookalike compute version 1's own.
- ``lookalike_media_flat``: the flat lookalike rooms "v0" to "v2" (and
  compute version 0, which places their release 0.3.0).
- ``data_lab``: the data-lab statistics.
"""

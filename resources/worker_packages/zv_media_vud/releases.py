"""What an archive of the package is: its release.

Every archive of the package is the shared tree plus one module of its
own, ``zv_media_vud/release.py`` (from
``resources/worker_packages/releases/<family>_v<N>/``). That module holds
``RELEASE``, a `Release` naming the family whose rooms carry the archive,
the version, and the switches the package reads for it; the family modules
read it through `current`. The source tree itself carries no release: what
needs none (the steps, the rules, the data-lab statistics) works from it
as it is.
"""
from __future__ import annotations

import dataclasses
import importlib
from typing import Literal, Optional

from .error import MediaVudError

__all__ = ["Family", "IntermediateFormat", "SeedAudienceSize", "CountHandling", "SWITCHES", "Release", "current"]

Family = Literal["media_insights", "ab_media", "lookalike_media", "lookalike_media_flat", "data_lab"]
# Where the media insights rooms keep their tables between containers:
# SQLite database files (no Spark session) or Parquet files (processed in
# the Spark session each script opens).
IntermediateFormat = Literal["sqlite", "parquet"]
# What a media insights lookalike audience reports as its seed audience
# size: every user of the advertiser audience in the overlap, or only those
# of them with segments or embeddings (the seeds the models train on).
SeedAudienceSize = Literal["in_overlap", "with_features"]
# How the lookalike insights publish a count: rounded down to a multiple
# ("round_counts_to") or with Laplace noise ("add_noise").
CountHandling = Literal["round", "noise"]

# The switches each family reads: a release sets exactly these.
SWITCHES: dict[str, tuple[str, ...]] = {
    "media_insights": ("intermediate_format", "seed_audience_size"),
    "ab_media": ("session_input_files",),
    "lookalike_media": ("count_handling",),
    "lookalike_media_flat": (),
    "data_lab": (),
}


@dataclasses.dataclass(frozen=True)
class Release:
    """The family and version of an archive and the switches the package
    reads for it (None: a switch of another family)."""

    family: Family
    version: int
    # media insights
    intermediate_format: Optional[IntermediateFormat] = None
    seed_audience_size: Optional[SeedAudienceSize] = None
    # audience builder: whether the scripts' spark_session takes the files
    # a job reads (input_files) and sizes the session by them
    session_input_files: Optional[bool] = None
    # lookalike media computes
    count_handling: Optional[CountHandling] = None

    def __post_init__(self) -> None:
        if self.family not in SWITCHES:
            raise ValueError(f"unknown family {self.family!r}")
        switches = [f.name for f in dataclasses.fields(self) if f.name not in ("family", "version")]
        wanted = set(SWITCHES[self.family])
        given = {name for name in switches if getattr(self, name) is not None}
        if given != wanted:
            raise ValueError(f"a {self.family} release sets {sorted(wanted)}, not {sorted(given)}")


def current(family: Family) -> Release:
    """The release of this archive, which must be one of `family`."""
    try:
        module = importlib.import_module(f"{__package__}.release")
    except ImportError as error:
        raise MediaVudError(f"This copy of the package carries no release (zv_media_vud/release.py): {error}") \
            from error
    release = getattr(module, "RELEASE", None)
    if not isinstance(release, Release):
        raise MediaVudError("zv_media_vud/release.py holds no Release named RELEASE")
    if release.family != family:
        raise MediaVudError(f"This archive carries the package of {release.family} rooms, not of {family} rooms")
    return release

"""Helpers shared by the enclave scripts of the media rooms and data labs."""
from __future__ import annotations

import os
from typing import Iterable, Optional

# Spark settings by total input size: the smallest tier whose limit the
# inputs do not exceed.
_MIB = 1024 * 1024
_TIERS: tuple[tuple[Optional[int], dict[str, str]], ...] = (
    (256 * _MIB, {"spark.sql.shuffle.partitions": "8"}),
    (4096 * _MIB, {"spark.sql.shuffle.partitions": "64"}),
    (None, {"spark.sql.shuffle.partitions": "256"}),
)
_COMMON = {
    "spark.sql.execution.arrow.pyspark.enabled": "true",
    "spark.sql.session.timeZone": "UTC",
}


def input_size(input_files: Iterable[str]) -> int:
    """Total size in bytes of the given files or directories (missing ones
    count as empty)."""
    total = 0
    for path in input_files:
        if os.path.isdir(path):
            for root, _dirs, files in os.walk(path):
                total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
        elif os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def get_spark_config(input_files: Iterable[str]) -> list[tuple[str, str]]:
    """The Spark settings for a job that reads `input_files`, as a list of
    (key, value) pairs."""
    size = input_size(input_files)
    for limit, tier in _TIERS:
        if limit is None or size <= limit:
            settings = dict(_COMMON)
            settings.update(tier)
            return sorted(settings.items())
    raise AssertionError("unreachable")

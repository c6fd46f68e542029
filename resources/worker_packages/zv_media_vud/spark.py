"""The session the data-lab statistics are computed in.

The statistics are computed in this session where the enclave image ships
Spark (with pandas where it does not, and the session is None).
"""
from __future__ import annotations

import contextlib
import logging
from typing import TYPE_CHECKING, Iterable, Iterator, Optional

if TYPE_CHECKING:
    from pyspark.sql import SparkSession

__all__ = ["spark_session"]

logger = logging.getLogger("zv-media-vud")


@contextlib.contextmanager
def spark_session(name: str = "zv-media-vud",
                  config: Optional[Iterable[tuple[str, str]]] = None) -> Iterator[Optional[SparkSession]]:
    """Yields a Spark session named `name`, with the (key, value) settings
    of `config`, when pyspark is installed, else None; the session is
    stopped when the block ends."""
    try:
        from pyspark.sql import SparkSession  # noqa: F811
    except ImportError:
        logger.debug("pyspark is not installed; running without a Spark session")
        yield None
        return
    builder = SparkSession.builder.appName(name)
    for key, value in config or ():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    try:
        yield session
    finally:
        session.stop()

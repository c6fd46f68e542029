"""The session the data-lab statistics are computed in.

The statistics are computed in this session where the enclave image ships
Spark (with pandas where it does not, and the session is None).
"""
import contextlib
import logging

__all__ = ["spark_session"]

logger = logging.getLogger("zv-media-vud")


@contextlib.contextmanager
def spark_session(name="zv-media-vud", config=None):
    """Yields a Spark session when pyspark is installed, else None."""
    try:
        from pyspark.sql import SparkSession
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

"""The session the data-lab statistics are computed in.

The statistics themselves are computed with pandas; the session is opened
only where the enclave image ships Spark, so that jobs of the package that
need it share one.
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

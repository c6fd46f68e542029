"""The audience builder worker code as version-1 rooms carry it: its names
at the package level (``zv.load_config`` and the others), with the
ingestion of every uploaded dataset. In this release ``spark_session``
takes the files a job reads (``input_files``) and sizes the session by
them."""
from . import ab_media as _ab_media
from . import spark as _spark
from . import utils as _utils

RELEASE = 1
NAMES = list(_ab_media.NAMES) + list(_ab_media.INGESTION_NAMES)


def spark_session(input_files=()):
    """The package's Spark session, configured for a job reading
    ``input_files`` (a list of paths; missing ones count as empty)."""
    return _spark.spark_session(config=_utils.get_spark_config(list(input_files)))


globals().update({name: getattr(_ab_media, name) for name in NAMES})
__all__ = NAMES + ["spark_session"]

"""Helpers for the scripts that work in a Spark session."""


def get_spark_config(paths):
    """The Spark settings for a session that reads the files in `paths`,
    sized by their volume: a list of (key, value) pairs.

    Not built yet: raises NotImplementedError."""
    raise NotImplementedError(
        "zv_media_vud.utils.get_spark_config is not built yet in this worker package"
    )

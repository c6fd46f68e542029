"""Worker-side package of the media rooms and data labs.

Each family keeps its work in its own module; this file only makes the
modules and the session helper reachable as the enclave scripts use them
(``zv.data_lab``, ``zv.utils``, ``zv.spark_session``).
"""
from . import data_lab, utils
from .spark import spark_session

__all__ = ["data_lab", "utils", "spark_session"]

"""The worker package of audience builder rooms of version 0: it ingests every
uploaded dataset itself (its scripts call the ingestions). Its scripts open
the Spark session with the files a job reads."""
from .releases import Release

RELEASE = Release(family="ab_media", version=0, session_input_files=True)

"""The worker package of audience builder rooms of version 7. Its scripts open
the Spark session without naming the files a job reads."""
from .releases import Release

RELEASE = Release(family="ab_media", version=7, session_input_files=False)

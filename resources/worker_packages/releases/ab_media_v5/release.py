"""The worker package of audience builder rooms of version 5. Its scripts open
the Spark session with the files a job reads."""
from .releases import Release

RELEASE = Release(family="ab_media", version=5, session_input_files=True)

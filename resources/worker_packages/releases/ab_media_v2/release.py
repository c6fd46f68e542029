"""The worker package of audience builder rooms of versions 2 and 3. Their
scripts open the Spark session with the files a job reads."""
from .releases import Release

RELEASE = Release(family="ab_media", version=2, session_input_files=True)

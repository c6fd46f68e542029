"""The release of the audience builder worker code that version-5 rooms carry."""
RELEASE = 5

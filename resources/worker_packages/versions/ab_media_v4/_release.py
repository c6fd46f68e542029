"""The release of the audience builder worker code that version-4 rooms carry."""
RELEASE = 4

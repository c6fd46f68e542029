"""The release of the audience builder worker code that version-1 rooms carry:
it ingests every uploaded dataset itself."""
RELEASE = 1
INGESTIONS = True

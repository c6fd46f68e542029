"""The release of the audience builder worker code that version-0 rooms carry:
it ingests every uploaded dataset itself."""
RELEASE = 0
INGESTIONS = True

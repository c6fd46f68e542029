"""The release of the audience builder worker code that the rooms of versions 2
and 3 carry."""
RELEASE = 2

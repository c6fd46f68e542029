"""Which build of the package this is: the data-lab compute versions whose
rooms carry it."""
BUILD = "data-lab-v11"
COMPUTE_VERSIONS = (11, 12)

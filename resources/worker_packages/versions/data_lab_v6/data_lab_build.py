"""Which build of the package this is: the data-lab compute versions whose
rooms carry it."""
BUILD = "data-lab-v6"
COMPUTE_VERSIONS = (6, 7, 8, 9, 10)

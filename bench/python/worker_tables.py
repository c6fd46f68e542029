"""What the worker package benchmarks share: the package of a room version,
put together from the shared tree and its version part, and the generated
tables with a planted signal of the worker-script tests
(tests/python/enclave/planted.py), which every benchmark writes in the form
its scripts read (CSV without a header line or Parquet).
"""
import pathlib
import shutil
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = REPO / "resources"

# The tests generate the tables; so do the benchmarks.
sys.path.insert(0, str(REPO / "tests" / "python"))
from enclave.planted import planted_tables, write_csv  # noqa: E402,F401


def package_dir(target, release):
    """`target` holding the package "zv_media_vud" as an archive holds it:
    the shared tree with the archive's release module `release` (a file
    below resources/) added."""
    shutil.copytree(RESOURCES / "worker_packages" / "zv_media_vud", target / "zv_media_vud")
    shutil.copy(RESOURCES / release, target / "zv_media_vud")
    return target

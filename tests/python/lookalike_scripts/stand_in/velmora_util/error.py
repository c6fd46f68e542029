"""Stand-in for the enclave's safe-error guard: an error inside the guard is
reported on stderr as "SAFE ERROR: <type>: <message>" and ends the process
with status 1."""
import contextlib
import sys


@contextlib.contextmanager
def catch_safe_error(path_transforms):
    try:
        yield
    except Exception as error:  # the guard reports every error
        sys.stderr.write(f"SAFE ERROR: {type(error).__name__}: {error}\n")
        sys.exit(1)

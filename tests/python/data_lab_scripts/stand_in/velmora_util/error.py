"""Stand-in for the enclave's error guard: an exception inside the block is
reported on stderr and ends the run with exit code 1."""
import contextlib
import sys


@contextlib.contextmanager
def catch_safe_error():
    try:
        yield
    except Exception as error:  # the guard reports every failure the same way
        print(f"safe error: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)

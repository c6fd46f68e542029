"""Stand-in of the safe-error guard.

An error marked safe (the worker package's ``MediaVudError.from_safe``) ends
the script with exit code 3 and only its message on stderr, as
"safe error: <message>"; any other error propagates with its traceback, so
the script ends with exit code 1.

The guard takes an optional list of path transforms (how the enclave rewrites
paths in messages); the stand-in runs with the enclave's own paths and needs
none.
"""
import contextlib
import sys


@contextlib.contextmanager
def catch_safe_error(path_transforms=None):
    try:
        yield
    except Exception as error:  # noqa: BLE001 - the guard sees every error
        if getattr(error, "safe", False):
            print(f"safe error: {error}", file=sys.stderr)
            sys.exit(3)
        raise

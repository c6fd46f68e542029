"""Stand-in of the safe-error guard: an error marked safe ends the script
with exit code 3 and its message on stderr; any other error propagates."""
import contextlib
import sys


@contextlib.contextmanager
def catch_safe_error():
    try:
        yield
    except Exception as error:  # noqa: BLE001 - the guard sees every error
        if getattr(error, "safe", False):
            print(f"safe error: {error}", file=sys.stderr)
            sys.exit(3)
        raise

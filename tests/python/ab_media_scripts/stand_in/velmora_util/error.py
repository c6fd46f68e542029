"""Stand-in of the safe-error guard: an error of the worker package
(MediaVudError, whose messages are meant for the room's users) ends the
script with exit code 3 and its message on stderr; any other error
propagates."""
import contextlib
import sys


@contextlib.contextmanager
def catch_safe_error():
    try:
        yield
    except Exception as error:  # noqa: BLE001 - the guard sees every error
        if type(error).__name__ == "MediaVudError":
            print(f"safe error: {error}", file=sys.stderr)
            sys.exit(3)
        raise

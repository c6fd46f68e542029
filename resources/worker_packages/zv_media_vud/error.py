"""Errors of the worker package."""

#@# The statistics scripts of data-lab versions 0 to 2 carry this text
#@# (with the switch self_contained), without the names it exports.
#@ not self_contained
__all__ = ["MediaVudError"]
#@ end


class MediaVudError(Exception):
    """An error of a room computation. One made by `from_safe` carries a
    message meant for the room's users; any other error is reported to them
    without its text."""

    def __init__(self, message: str, safe: bool = False) -> None:
        super().__init__(message)
        self.message = message
        self.safe = safe

    @classmethod
    def from_safe(cls, message: str) -> "MediaVudError":
        """An error whose message the room's users may read."""
        return cls(message, safe=True)

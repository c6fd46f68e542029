"""The error type of the package: its message is safe to show to the room's
users (it names no data), so the enclave's safe-error guard passes it on."""

__all__ = ["MediaVudError"]


class MediaVudError(Exception):
    @classmethod
    def from_safe(cls, message):
        return cls(message)

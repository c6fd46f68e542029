"""The protocol messages that the module's functions take and return, as
classes of the protobuf runtime, and their framing.

Every message in or out of the module is framed: a varint length, then the
message. `parse_length_prefixed` reads one such frame whole (a frame cut
short, or one with bytes after the message, is refused, so that a truncated
room never decodes as a smaller one) and `length_prefixed` writes one.

The classes come from the protocol schema shipped with the package
(`protocol.desc`, a descriptor set of every file under `proto/`), built on
first use, one per message type, named by package and message:
`message_class("data_room.DataRoom")`; the five messages of the module's
calls are also attributes: `DataRoom`, `ConfigurationCommit`, `UserAuth`,
`GcgRequest`, `GcgResponse`. They need the protobuf runtime (`pip install
protobuf`), which the compiler itself does not use.

    from velmora_vud_compiler import _kvl_py as kvl, messages
    room = messages.parse_length_prefixed(messages.DataRoom, compiled_bytes)
"""
from __future__ import annotations

import functools
import importlib.resources
from typing import Any

__all__ = ["message_class", "parse_length_prefixed", "length_prefixed", "frame", "unframe",
           "DataRoom", "ConfigurationCommit", "UserAuth", "GcgRequest", "GcgResponse"]

# The messages of the module's calls, by the names the package gives them.
_CALL_MESSAGES = {
    "DataRoom": "data_room.DataRoom",
    "ConfigurationCommit": "data_room.ConfigurationCommit",
    "UserAuth": "gcg.UserAuth",
    "GcgRequest": "gcg.GcgRequest",
    "GcgResponse": "gcg.GcgResponse",
}


def frame(message: bytes) -> bytes:
    """The message's bytes behind their length as a varint."""
    n, head = len(message), bytearray()
    while n >= 0x80:
        head.append(n & 0x7F | 0x80)
        n >>= 7
    head.append(n)
    return bytes(head) + bytes(message)


def unframe(data: bytes) -> bytes:
    """The message of a frame; ValueError unless the length prefix is whole
    and covers exactly the rest of `data`."""
    data = bytes(data)
    n = shift = 0
    for i, byte in enumerate(data):
        if i == 10:
            break
        n |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            body = data[i + 1:]
            if len(body) != n:
                raise ValueError(f"the frame's length prefix says {n} bytes, {len(body)} follow it")
            return body
    raise ValueError("the frame has no whole length prefix")


@functools.cache
def _classes() -> dict[str, Any]:
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

    files = descriptor_pb2.FileDescriptorSet.FromString(
        importlib.resources.files(__package__).joinpath("protocol.desc").read_bytes())
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    classes = {}
    for file in files.file:
        for message in file.message_type:
            name = f"{file.package}.{message.name}" if file.package else message.name
            classes[name] = message_factory.GetMessageClass(pool.FindMessageTypeByName(name))
    return classes


def message_class(name: str) -> Any:
    """The runtime class of the message `name` ("package.Message"); nested
    messages are attributes of their parent's class. KeyError for a name
    the schema does not have."""
    classes = _classes()
    if name not in classes:
        raise KeyError(f"the protocol schema has no message {name!r}")
    return classes[name]


def parse_length_prefixed(cls: Any, data: bytes) -> Any:
    """The message of class `cls` in the frame `data` (see `unframe`);
    the runtime's DecodeError for bytes that are not such a message."""
    return cls.FromString(unframe(data))


def length_prefixed(message: Any) -> bytes:
    """A runtime message framed as the module's functions take it."""
    return frame(message.SerializeToString())


def __getattr__(name: str) -> Any:
    if name in _CALL_MESSAGES:
        return message_class(_CALL_MESSAGES[name])
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

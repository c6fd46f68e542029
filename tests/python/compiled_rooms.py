"""Compiled rooms read independently of the module, shared by the tests of
every room family: length-delimited framing, the message classes of the
protocol schema for the protobuf runtime, a decoded view of a compiled data
room with lookups by id, the permissions of its user-permission elements,
and the check that every dependency of a compute node names an element."""
import functools



# Length-delimited framing.

def unframe(data):
    """The message of a length-delimited byte string; the prefix must cover the rest exactly."""
    length, shift, position = 0, 0, 0
    while True:
        byte = data[position]
        position += 1
        length |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    body = data[position:]
    assert len(body) == length, (len(body), length)
    return body


def frame(body):
    prefix, length = bytearray(), len(body)
    while True:
        byte = length & 0x7F
        length >>= 7
        prefix.append(byte | (0x80 if length else 0))
        if not length:
            return bytes(prefix) + body


# Message classes.

def message_classes():
    """The message classes of every message of the schema, by package and
    name, as the installed package builds them (`velmora_vud_compiler.messages`
    from the `protocol.desc` it ships, the path users take): no protoc at
    run time."""
    import importlib.resources

    from google.protobuf import descriptor_pb2

    from velmora_vud_compiler import messages

    files = descriptor_pb2.FileDescriptorSet.FromString(
        importlib.resources.files(messages.__package__).joinpath("protocol.desc").read_bytes())
    names = [f"{file.package}.{message.name}" if file.package else message.name
             for file in files.file for message in file.message_type]
    return {name: messages.message_class(name) for name in names}


# The nodes of a compiled room.

def decoded_room(messages, data):
    """The DataRoom message of a compiled room's framed bytes."""
    return messages["data_room.DataRoom"].FromString(unframe(data))


def static_image(messages, element):
    """The static image of a container node."""
    config = messages["compute_container.ContainerWorkerConfiguration"]
    return config.FromString(unframe(element.ComputeNode.Branch.config)).static_image


def static_content(messages, element, inline=False):
    """The bytes of a static node; with `inline`, the node must carry them
    itself."""
    config = messages["StaticContentWorkerConfiguration"].FromString(unframe(element.ComputeNode.Branch.config))
    assert not inline or config.WhichOneof("source") == "content"
    return config.content.content


def permission_target(permission):
    """(kind, the compute node or leaf it names, or "")."""
    kind = permission.WhichOneof("permission")
    inner = getattr(permission, kind)
    return kind, getattr(inner, "compute_node_id", "") or getattr(inner, "leaf_node_id", "")


def granted(element):
    """The permissions of a user-permission element as (kind, node id or None)."""
    out = []
    for permission in element.UserPermission.permissions:
        kind = permission.WhichOneof("permission")
        fields = getattr(permission, kind).ListFields()
        out.append((kind, fields[0][1] if fields else None))
    return out


class Room:
    """A compiled data room decoded by the protobuf runtime, with lookups by
    id (the first element of an id). `describe` gives what `permissions`
    lists for each permission."""

    describe = staticmethod(permission_target)

    def __init__(self, messages, data):
        self.data = data
        self.messages = messages
        self.room = decoded_room(messages, data)
        self.elements = list(self.room.initial_configuration.elements)
        self.ids = [e.id for e in self.elements]
        self.by_id = {}
        for element in self.elements:
            self.by_id.setdefault(element.id, element)

    def branch(self, node_id):
        return self.by_id[node_id].ComputeNode.Branch

    def image(self, node_id):
        return static_image(self.messages, self.by_id[node_id])

    def mounts(self, node_id):
        return [(m.path, m.dependency) for m in self.image(node_id).mount_points]

    def content(self, node_id):
        return static_content(self.messages, self.by_id[node_id])

    static_content = content

    def containers(self):
        """Ids of the container nodes (their configuration is a container worker's)."""
        return [e.id for e in self.elements
                if e.WhichOneof("element") == "ComputeNode"
                and e.ComputeNode.WhichOneof("node") == "Branch"
                and e.ComputeNode.Branch.output_format == 1]

    def permissions(self, element_id):
        return [self.describe(p) for p in self.by_id[element_id].UserPermission.permissions]


# Every id that a compute node depends on names an element.

def unresolved_dependencies(data_room, commits=(), classes=None):
    """(element id, named id) for each dependency of a branch and each
    airlocked dependency that names no element of the room: of its initial
    configuration or added by one of its commits. Takes the framed messages
    as the compile returns them."""
    classes = classes or message_classes()
    room = classes["data_room.DataRoom"].FromString(unframe(data_room))
    elements = list(room.initial_configuration.elements)
    for framed in commits:
        commit = classes["data_room.ConfigurationCommit"].FromString(unframe(framed))
        for modification in commit.modifications:
            kind = modification.WhichOneof("modification")
            if kind in ("Add", "Change"):
                elements.append(getattr(modification, kind).element)
    known = {element.id for element in elements}
    missing = []
    for element in elements:
        if element.WhichOneof("element") != "ComputeNode":
            continue
        node = element.ComputeNode
        member = node.WhichOneof("node")
        named = list(node.Branch.dependencies) if member == "Branch" else \
            [node.Airlock.airlocked_dependency] if member == "Airlock" else []
        missing += [(element.id, name) for name in named if name not in known]
    return missing

"""Creation payloads of media insights rooms of versions 1 to 5, and a
decoded view of their compiled rooms, shared by the compiler tests."""
import copy
import io
import json
import tarfile

import ds_rooms
import mi_rooms

FEATURE_SWITCHES = {
    "enableDebugMode": "ENABLE_DEBUG_MODE",
    "enableInsights": "ENABLE_INSIGHTS",
    "enableLookalike": "ENABLE_LOOKALIKE",
    "enableRetargeting": "ENABLE_RETARGETING",
    "enableDataPartner": "ENABLE_DATA_PARTNER",
    "hideAbsoluteValuesFromInsights": "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS",
    "enableExclusionTargeting": "ENABLE_EXCLUSION_TARGETING",
}

# The 26 keys of the payload in declaration order, with a value each.
_PAYLOAD = [
    ("id", "room-1"),
    ("name", "Room one"),
    ("mainPublisherEmail", "pub@x.io"),
    ("mainAdvertiserEmail", "adv@x.io"),
    ("publisherEmails", ["pub@x.io"]),
    ("advertiserEmails", ["adv@x.io"]),
    ("observerEmails", ["obs@x.io"]),
    ("agencyEmails", ["agy@x.io"]),
    ("dataPartnerEmails", None),
    ("enableDebugMode", False),
    ("enableInsights", False),
    ("enableLookalike", False),
    ("enableRetargeting", False),
    ("enableDataPartner", False),
    ("hideAbsoluteValuesFromInsights", False),
    ("enableExclusionTargeting", False),
    ("modelEvaluation", None),
    ("enableRateLimitingOnPublishDataset", False),
    ("rateLimitPublishDataWindowSeconds", None),
    ("rateLimitPublishDataNumPerWindow", None),
    ("enableAdvertiserAudienceDownload", None),
    ("authenticationRootCertificatePem", "-----BEGIN CERTIFICATE-----\n"),
    ("driverEnclaveSpecification", mi_rooms.DRIVER),
    ("pythonEnclaveSpecification", mi_rooms.PYTHON),
    ("matchingIdFormat", "STRING"),
    ("hashMatchingIdWith", None),
]
PAYLOAD_KEYS = [key for key, _ in _PAYLOAD]
# The payload keys that came with a later version, by the version that added them.
_ADDED_IN = {"dataPartnerEmails": 2, "enableDataPartner": 2, "enableAdvertiserAudienceDownload": 2,
             "enableExclusionTargeting": 3}


def payload_keys(version):
    """The payload keys of a version ("v1" to "v5") in declaration order."""
    number = int(version[1:])
    return [key for key in PAYLOAD_KEYS if _ADDED_IN.get(key, 0) <= number]


def payload(**changes):
    """A payload with every switch off and no optional value, with changes."""
    drop = changes.pop("drop", ())
    record = {key: copy.deepcopy(value) for key, value in _PAYLOAD}
    record.update(changes)
    for key in drop:
        del record[key]
    return record


def create(kvl, version, record):
    return json.loads(kvl.create_media_insights_vud_serialized(json.dumps({version: record})))


def features_room(version, features, **changes):
    """A stored room of the version with the given features and compute changes."""
    return mi_rooms.room({version: mi_rooms.compute(version, **changes)}, features=features)


class Room:
    """A compiled data room decoded by the protobuf runtime, with lookups by id."""

    def __init__(self, messages, data):
        self.data = data
        self.room = messages["data_room.DataRoom"].FromString(ds_rooms.unframe(data))
        self.messages = messages
        self.elements = list(self.room.initial_configuration.elements)
        self.ids = [e.id for e in self.elements]
        self.by_id = {}
        for element in self.elements:
            self.by_id.setdefault(element.id, element)

    def branch(self, node_id):
        return self.by_id[node_id].ComputeNode.Branch

    def image(self, node_id):
        config = self.messages["compute_container.ContainerWorkerConfiguration"]
        return config.FromString(ds_rooms.unframe(self.branch(node_id).config)).static_image

    def mounts(self, node_id):
        return [(m.path, m.dependency) for m in self.image(node_id).mount_points]

    def content(self, node_id):
        config = self.messages["StaticContentWorkerConfiguration"]
        return config.FromString(ds_rooms.unframe(self.branch(node_id).config)).content.content

    def containers(self):
        """Ids of the container nodes (their configuration is a container worker's)."""
        return [e.id for e in self.elements
                if e.WhichOneof("element") == "ComputeNode"
                and e.ComputeNode.WhichOneof("node") == "Branch"
                and e.ComputeNode.Branch.output_format == 1]

    def permissions(self, element_id):
        return [describe_permission(p) for p in self.by_id[element_id].UserPermission.permissions]


def describe_permission(permission):
    kind = permission.WhichOneof("permission")
    body = getattr(permission, kind)
    node = getattr(body, "compute_node_id", "") or getattr(body, "leaf_node_id", "")
    short = {"ExecuteComputePermission": "E", "RetrieveComputeResultPermission": "R",
             "LeafCrudPermission": "L"}.get(kind)
    return f"{short} {node}" if short else kind


def archive_members(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}


# --- version 0 ---------------------------------------------------------------

# The keys of the payload that version 0 does not have.
NOT_IN_V0 = {"dataPartnerEmails", "enableDataPartner", "hideAbsoluteValuesFromInsights", "enableExclusionTargeting",
             "enableAdvertiserAudienceDownload"}
PAYLOAD_KEYS_V0 = [key for key in PAYLOAD_KEYS if key not in NOT_IN_V0]


def payload_v0(**changes):
    """A version-0 payload (its 21 keys) with every switch off, with changes."""
    record = payload(**changes)
    return {key: value for key, value in record.items() if key not in NOT_IN_V0 or key in changes}

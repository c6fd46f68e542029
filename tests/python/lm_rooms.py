"""Builders of lookalike media creation inputs and stored rooms, and the
decoding of compiled rooms and driver requests by the protobuf runtime,
shared by the lookalike tests."""
import copy
import json

import compiled_rooms
# The lookalike tests read the framing and the container nodes here.
from compiled_rooms import decoded_room, frame, permission_target, static_image, unframe  # noqa: F401
from enclave_specifications import LOOKALIKE_DRIVER as DRIVER, LOOKALIKE_PYTHON as PYTHON

DRIVER_ID = "attestation_specification-" + DRIVER["id"]
PYTHON_ID = "attestation_specification-" + PYTHON["id"]


def creation(version="v3", **changes):
    """A creation record of compute version 1 to 3 with every switch off;
    `changes` replace keys (a value of None removes the key)."""
    record = {
        "id": "lm-room", "name": "Lookalike room",
        "mainPublisherEmail": "publisher@pub.example", "mainAdvertiserEmail": "advertiser@adv.example",
        "publisherEmails": ["publisher@pub.example"], "advertiserEmails": ["advertiser@adv.example"],
        "observerEmails": ["observer@obs.example"], "agencyEmails": ["agency@agency.example"],
        "enableAuditLogRetrieval": False, "enableDevComputations": False, "enableDebugMode": False,
        "modelEvaluation": None, "enableRateLimitingOnPublishDataset": False,
        "rateLimitPublishDataWindowSeconds": None, "rateLimitPublishDataNumPerWindow": None,
        "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n",
        "driverEnclaveSpecification": copy.deepcopy(DRIVER), "pythonEnclaveSpecification": copy.deepcopy(PYTHON),
        "matchingIdFormat": "STRING", "hashMatchingIdWith": None,
    }
    if version == "v0":
        for key in ("enableDebugMode", "modelEvaluation"):
            del record[key]
    for key, value in changes.items():
        if value is None:
            record.pop(key, None)
        else:
            record[key] = value
    return {"v3": {version: record}}


def create(kvl, version="v3", **changes):
    return kvl.create_lookalike_media_data_room_serialized(json.dumps(creation(version, **changes)))


def stored(features, compute_version="v3", consumes=None, **compute_changes):
    """A stored "v3" room with the given features and a compute created from
    `creation(compute_version, **compute_changes)`."""
    record = creation(compute_version, **compute_changes)["v3"][compute_version]
    for key in ("enableAuditLogRetrieval", "enableDevComputations", "enableRateLimitingOnPublishDataset"):
        record.pop(key, None)
    for key, default in (("rateLimitPublishDataWindowSeconds", 604800), ("rateLimitPublishDataNumPerWindow", 10)):
        if record[key] is None:
            record[key] = default
    return json.dumps({"v3": {"features": list(features),
                              "consumes": consumes or {"optional": [], "required": []},
                              "compute": {compute_version: record}}})


def compiled(kvl, messages, room_text):
    return decoded_room(messages, kvl.compile_lookalike_media_data_room_serialized(room_text))


def elements(room):
    return {e.id: e for e in room.initial_configuration.elements}


def element_ids(room):
    return [e.id for e in room.initial_configuration.elements]


def static_content(messages, element):
    return compiled_rooms.static_content(messages, element, inline=True)


def permission_text(permission):
    kind, target = permission_target(permission)
    return f"{kind}:{target}" if target else kind


def user_permissions(room):
    return {e.id: [permission_text(p) for p in e.UserPermission.permissions]
            for e in room.initial_configuration.elements if e.WhichOneof("element") == "UserPermission"}


USER_AUTH = frame(b"")

"""Small builders of stored audience builder rooms and requests for the tests."""
import copy
import json

from google.protobuf.internal import encoder

import ds_rooms

DRIVER = {"id": "driver", "attestationProtoBase64": ds_rooms.SPECS[0]["attestationProtoBase64"],
          "workerProtocol": 1}
PYTHON = {"id": "python", "attestationProtoBase64": ds_rooms.SPECS[2]["attestationProtoBase64"],
          "workerProtocol": 2}

# The seventeen fields of every compute version, in their written order.
FIELDS = [
    ("id", "room-1"),
    ("name", "Room \u00e9 \"one\""),
    ("mainPublisherEmail", "pub@x.io"),
    ("mainAdvertiserEmail", "adv@x.io"),
    ("publisherEmails", ["pub@x.io", "pub@x.io"]),
    ("advertiserEmails", ["adv@x.io"]),
    ("observerEmails", []),
    ("agencyEmails", ["ag@x.io"]),
    ("dataPartnerEmails", ["dp@x.io"]),
    ("matchingIdFormat", "EMAIL"),
    ("hashMatchingIdWith", "SHA256_HEX"),
    ("modelEvaluation", {"preScopeMerge": ["JACCARD", "JACCARD", "ROC_CURVE"], "postScopeMerge": []}),
    ("authenticationRootCertificatePem", "-----BEGIN CERTIFICATE-----\n"),
    ("driverEnclaveSpecification", DRIVER),
    ("pythonEnclaveSpecification", PYTHON),
    ("rateLimitPublishDataWindowSeconds", 0),
    ("rateLimitPublishDataNumPerWindow", 4294967295),
]
KEYS = [k for k, _ in FIELDS]
VERSIONS = [f"v{n}" for n in range(8)]
NO_TREE = {"optional": [], "required": None}


def compute(drop=(), **changes):
    record = {k: copy.deepcopy(v) for k, v in FIELDS}
    record.update(changes)
    for key in drop:
        del record[key]
    return record


def room(compute_value, features=("ENABLE_INSIGHTS",), consumes=None):
    return {"v0": {"features": list(features), "consumes": consumes if consumes is not None else NO_TREE,
                   "compute": compute_value}}


def text(value):
    return value if isinstance(value, str) else json.dumps(value)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def frame(message):
    body = message.SerializeToString()
    return encoder._VarintBytes(len(body)) + body


def unframe(data):
    """The body of a length-delimited message (lengths below 2**14)."""
    if data[0] < 0x80:
        return data[1:1 + data[0]]
    length = (data[0] & 0x7F) | (data[1] << 7)
    return data[2:2 + length]

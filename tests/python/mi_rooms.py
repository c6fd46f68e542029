"""Small builders of stored media insights rooms and requests for the tests."""
import copy
import json

import ds_rooms

DRIVER = {"id": "driver", "attestationProtoBase64": ds_rooms.SPECS[0]["attestationProtoBase64"],
          "workerProtocol": 1}
PYTHON = {"id": "python", "attestationProtoBase64": ds_rooms.SPECS[2]["attestationProtoBase64"],
          "workerProtocol": 2}

# The sixteen fields every compute version has, in their written order.
_COMMON = [
    ("id", "room-1"),
    ("name", "Room one"),
    ("mainPublisherEmail", "pub@x.io"),
    ("mainAdvertiserEmail", "adv@x.io"),
    ("publisherEmails", ["pub@x.io"]),
    ("advertiserEmails", ["adv@x.io"]),
    ("observerEmails", []),
    ("agencyEmails", []),
    ("matchingIdFormat", "STRING"),
    ("hashMatchingIdWith", None),
    ("modelEvaluation", {"preScopeMerge": ["JACCARD", "ROC_CURVE"], "postScopeMerge": []}),
    ("authenticationRootCertificatePem", "-----BEGIN CERTIFICATE-----"),
    ("driverEnclaveSpecification", DRIVER),
    ("pythonEnclaveSpecification", PYTHON),
    ("rateLimitPublishDataWindowSeconds", 604800),
    ("rateLimitPublishDataNumPerWindow", 10),
]
VERSIONS = ["v0", "v1", "v2", "v3", "v4", "v5"]


def compute(version="v5", **changes):
    """The compute record of a version as its writer writes it, with changes
    (a value None... is kept; use drop=[keys] to leave keys out)."""
    drop = changes.pop("drop", ())
    fields = []
    for key, value in _COMMON:
        fields.append((key, copy.deepcopy(value)))
        if key == "agencyEmails" and version not in ("v0", "v1"):
            fields.append(("dataPartnerEmails", None))
    record = dict(fields)
    record.update(changes)
    for key in drop:
        del record[key]
    return record


def room(compute_value, features=("ENABLE_INSIGHTS",), consumes=None):
    return {"v0": {"features": list(features),
                   "consumes": consumes if consumes is not None else {"optional": [], "required": None},
                   "compute": compute_value}}


def tagged(version="v5", **changes):
    return {version: compute(version, **changes)}


def text(value):
    return value if isinstance(value, str) else json.dumps(value)


def compact(value):
    return json.dumps(value, separators=(",", ":"))

"""Small builders of stored media insights rooms and requests for the tests."""
import json

import media_fields
from enclave_specifications import MEDIA_DRIVER as DRIVER, MEDIA_PYTHON as PYTHON

# The values of the compute fields (data partners from version 2 on).
_VALUES = {
    "id": "room-1",
    "name": "Room one",
    "mainPublisherEmail": "pub@x.io",
    "mainAdvertiserEmail": "adv@x.io",
    "publisherEmails": ["pub@x.io"],
    "advertiserEmails": ["adv@x.io"],
    "observerEmails": [],
    "agencyEmails": [],
    "dataPartnerEmails": None,
    "matchingIdFormat": "STRING",
    "hashMatchingIdWith": None,
    "modelEvaluation": {"preScopeMerge": ["JACCARD", "ROC_CURVE"], "postScopeMerge": []},
    "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----",
    "driverEnclaveSpecification": DRIVER,
    "pythonEnclaveSpecification": PYTHON,
    "rateLimitPublishDataWindowSeconds": 604800,
    "rateLimitPublishDataNumPerWindow": 10,
}
# The sixteen fields every compute version has, in their written order.
_COMMON = media_fields.compute_fields(_VALUES, data_partners=False)
VERSIONS = ["v0", "v1", "v2", "v3", "v4", "v5"]


def compute(version="v5", **changes):
    """The compute record of a version as its writer writes it, with changes
    (a value None... is kept; use drop=[keys] to leave keys out)."""
    drop = changes.pop("drop", ())
    return media_fields.record(media_fields.compute_fields(_VALUES, version not in ("v0", "v1")), drop, **changes)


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

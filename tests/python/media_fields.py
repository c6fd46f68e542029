"""The fields that the media insights and audience builder tests share: the
compute record of their stored rooms and the creation payload of their
compilers, each in its written order, and the records built from them."""
import copy

from enclave_specifications import MEDIA_DRIVER, MEDIA_PYTHON

# The compute record of every version (media insights before version 2 has
# no data partners).
COMPUTE_KEYS = [
    "id", "name", "mainPublisherEmail", "mainAdvertiserEmail", "publisherEmails", "advertiserEmails",
    "observerEmails", "agencyEmails", "dataPartnerEmails", "matchingIdFormat", "hashMatchingIdWith",
    "modelEvaluation", "authenticationRootCertificatePem", "driverEnclaveSpecification",
    "pythonEnclaveSpecification", "rateLimitPublishDataWindowSeconds", "rateLimitPublishDataNumPerWindow",
]

# The creation payload: the participants, the family's switches (each off),
# then the settings.
_PARTICIPANTS = [
    ("id", "room-1"),
    ("name", "Room one"),
    ("mainPublisherEmail", "pub@x.io"),
    ("mainAdvertiserEmail", "adv@x.io"),
    ("publisherEmails", ["pub@x.io"]),
    ("advertiserEmails", ["adv@x.io"]),
    ("observerEmails", ["obs@x.io"]),
    ("agencyEmails", ["agy@x.io"]),
    ("dataPartnerEmails", ["dp@x.io"]),
]
_SETTINGS = [
    ("modelEvaluation", None),
    ("enableRateLimitingOnPublishDataset", False),
    ("rateLimitPublishDataWindowSeconds", None),
    ("rateLimitPublishDataNumPerWindow", None),
    ("enableAdvertiserAudienceDownload", None),
    ("authenticationRootCertificatePem", "-----BEGIN CERTIFICATE-----\n"),
    ("driverEnclaveSpecification", MEDIA_DRIVER),
    ("pythonEnclaveSpecification", MEDIA_PYTHON),
    ("matchingIdFormat", "STRING"),
    ("hashMatchingIdWith", None),
]


def compute_fields(values, data_partners=True):
    """(key, value) of the compute record in its written order, the values
    taken from `values` by key."""
    return [(key, values[key]) for key in COMPUTE_KEYS if data_partners or key != "dataPartnerEmails"]


def payload_fields(switches, **values):
    """(key, value) of a creation payload in declaration order with the
    family's `switches`, each off; `values` replace the values of keys."""
    fields = _PARTICIPANTS + [(switch, False) for switch in switches] + _SETTINGS
    assert set(values) <= {key for key, _ in fields}, values
    return [(key, values.get(key, value)) for key, value in fields]


def record(fields, drop=(), **changes):
    """The record of (key, value) fields, values copied, with changes; the
    keys of `drop` are left out."""
    out = {key: copy.deepcopy(value) for key, value in fields}
    out.update(changes)
    for key in drop:
        del out[key]
    return out

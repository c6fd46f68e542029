"""The enclave specifications of the tests' rooms: the attestation
specifications they carry (framed messages in Base64) and the specification
records of each family's workers."""

ATTESTATIONS = [
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtGh1JqZgBcj/Nik81sY+5nPm+gqQ==",
    "ZhJkCiAeQJFF+SLQhIYTmWzfTxQ+RWczhSbsMjwscxrINBFQxBJArWIMVAraxwrFBmBN/nzNgKZjxtlLbFrVi7ps+56dRXjP25w9psOBvVVqXAhs2eswF0JvYWthIAnfAasysgqyXw==",
    "ZhJkCiBgaVmLgylUYNB9nDKXiAgraalqKeV1XTEW8TGV2ou+RBJAOthQxfvU7kBUvaNTW/GIicUGUzmkjUa4w//DMyI1Woa678kSVeYONJ7cvbMdmycWxdepFKqV5dRl2LZ8UP21dQ==",
    "ZhJkCiA15xazyDwZWjPv2iubKUNHK0JbgnsFHLMFGjKv3F4YXhJAgFk6C5VguE8ylgaSyJyIUvx6esxxna7XqqOTN+3Fg/ClUvb8b7+KC2I2ft7HEvv9pKQfNUQB5Ix1iOpOOJ4CmQ==",
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtGh1JqZgBcj/Nik81sY+5nPm+gqQ==",
]


def specification(spec_id, attestation, protocol):
    """The record of an enclave specification: its id, the attestation
    specification numbered `attestation`, its worker protocol."""
    return {"id": spec_id, "attestationProtoBase64": ATTESTATIONS[attestation], "workerProtocol": protocol}


# The driver and the Python worker of each family's rooms.
MEDIA_DRIVER = specification("driver", 0, 1)  # media insights and audience builder
MEDIA_PYTHON = specification("python", 2, 2)
LOOKALIKE_DRIVER = specification("velmora.driver", 0, 1)
LOOKALIKE_PYTHON = specification("velmora.python", 1, 2)
DATA_LAB_DRIVER = specification("driver", 0, 1)
DATA_LAB_PYTHON = specification("python", 1, 2)

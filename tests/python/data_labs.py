"""Builders of data labs and their creation payloads, and readers of the
compiled rooms, shared by the data-lab tests."""
import copy
import json

import compiled_rooms
from enclave.harness import RESOURCES
from enclave_specifications import DATA_LAB_DRIVER as DRIVER, DATA_LAB_PYTHON as PYTHON

VERSIONS = list(range(16))
OPTIONAL_DATASETS = ("SEGMENTS_DATA", "DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA")
PUBLISHER = "publisher@example.com"


def compute_fields(**overrides):
    fields = {"id": "lab-1", "name": "Publisher lab", "publisherEmail": PUBLISHER, "numEmbeddings": 3,
              "matchingIdFormat": "EMAIL", "matchingIdHashingAlgorithm": None,
              "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\nroot\n",
              "driverEnclaveSpecification": copy.deepcopy(DRIVER),
              "pythonEnclaveSpecification": copy.deepcopy(PYTHON)}
    fields.update(overrides)
    return fields


def flag(name, details=None):
    return {"name": name, "details": details or {"type": "DATASET"}}


def data_lab(version, provides=(), required=(), features=(), **overrides):
    """A stored data lab, {"v0": body}, of compute `version` providing the
    named datasets (optional flags with DATASET details unless given as flag
    objects)."""
    as_flag = lambda f: flag(f) if isinstance(f, str) else f
    return {"v0": {"features": list(features),
                   "provides": {"optional": [as_flag(f) for f in provides],
                                "required": [as_flag(f) for f in required]},
                   "compute": {f"v{version}": compute_fields(**overrides)}}}


def payload(version, **fields):
    return {f"v{version}": compute_fields(**fields)}


def compile_room(kvl, messages, lab):
    return compiled_rooms.decoded_room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))


def elements(room):
    return list(room.initial_configuration.elements)


def by_id(room):
    return {e.id: e for e in elements(room)}


def is_validation(element_id, leaves):
    """Ids that the validation pipelines add (room-wide or per table)."""
    return element_id.startswith("__validation") or any(
        element_id.startswith(leaf + "_validation") for leaf in leaves)


static_content = compiled_rooms.static_content
image = compiled_rooms.static_image


def permissions(room):
    """The publisher's permissions as (kind, node id or None)."""
    return compiled_rooms.granted(elements(room)[-1])


def resource(name):
    return (RESOURCES / name).read_bytes()

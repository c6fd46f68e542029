"""Builders of data labs and their creation payloads, and readers of the
compiled rooms, shared by the data-lab tests."""
import copy
import json
import pathlib

import ds_rooms as d

RESOURCES = pathlib.Path(__file__).resolve().parents[2] / "resources"
VERSIONS = list(range(16))
DRIVER = {"id": "driver", "attestationProtoBase64": d._ATTESTATION[0], "workerProtocol": 1}
PYTHON = {"id": "python", "attestationProtoBase64": d._ATTESTATION[1], "workerProtocol": 2}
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
    room = messages["data_room.DataRoom"].FromString(d.unframe(kvl.compile_data_lab_serialized(json.dumps(lab))))
    return room


def elements(room):
    return list(room.initial_configuration.elements)


def by_id(room):
    return {e.id: e for e in elements(room)}


def is_validation(element_id, leaves):
    """Ids that the validation pipelines add (room-wide or per table)."""
    return element_id.startswith("__validation") or any(
        element_id.startswith(leaf + "_validation") for leaf in leaves)


def static_content(messages, element):
    config = messages["StaticContentWorkerConfiguration"].FromString(d.unframe(element.ComputeNode.Branch.config))
    return config.content.content


def image(messages, element):
    config = messages["compute_container.ContainerWorkerConfiguration"].FromString(
        d.unframe(element.ComputeNode.Branch.config))
    return config.static_image


def permissions(room):
    """The publisher's permissions as (kind, node id or None)."""
    out = []
    for p in elements(room)[-1].UserPermission.permissions:
        kind = p.WhichOneof("permission")
        fields = getattr(p, kind).ListFields()
        out.append((kind, fields[0][1] if fields else None))
    return out


def resource(name):
    return (RESOURCES / name).read_bytes()

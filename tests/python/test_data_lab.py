"""Data labs through the Python functions: creation, features, enclave
specification updates, and the compiled rooms of every compute version, read
back with the protobuf runtime."""
import json

import pytest

import data_labs as L
import ds_rooms as d
from enclave_specifications import ATTESTATIONS
from enclave.harness import resource_text

ALL = L.OPTIONAL_DATASETS
STATS, SCRIPT, CONFIG = "publisher_data_statistics", "publisher_data_statistics_script", "data_lab_config"
ENV = "__data_lab_python_env"
ROOM_ENV_REPORT = "__validation_python_env_env_report"
LAST = ["authentication_method", "permission_publisher_" + L.PUBLISHER]


def leaves(version, *datasets):
    names = (["matching", "segments", "demographics", "embeddings"] if version >= 7 else
             ["dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings"])
    present = {"USERS", *datasets}
    if version <= 1:
        present.add("SEGMENTS_DATA")
    order = ["USERS", "SEGMENTS_DATA", "DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA"]
    return [name for key, name in zip(order, names) if key in present]


def leading(version):
    """The elements before the attestation specifications."""
    if version <= 2:
        return []
    if version <= 12:
        return ["zv_media_vud"]
    return [ENV + s for s in ("_env_creation_script", "_env_requirements", "_env_create", "_env_report",
                              "_env_activation_script")] + ["zv_media_vud", "zv_media_vud_api"]


def room(kvl, messages, version, *provides, **kwargs):
    return L.compile_room(kvl, messages, L.data_lab(version, provides=provides, **kwargs))


# --- element lists ----------------------------------------------------------

@pytest.mark.parametrize("version", L.VERSIONS)
@pytest.mark.parametrize("provides", [(), ALL, ("EMBEDDINGS_DATA", "SEGMENTS_DATA")])
def test_element_list(kvl, messages, version, provides):
    r = room(kvl, messages, version, *provides)
    tables = leaves(version, *provides)
    ids = [e.id for e in L.elements(r)]
    skeleton = [i for i in ids if not L.is_validation(i, tables)]
    assert skeleton == leading(version) + ["attestation_specification-driver", "attestation_specification-python"] \
        + tables + [SCRIPT, CONFIG, STATS] + LAST
    # Every table's pipeline follows its leaf, before the next table.
    for table, following in zip(tables, tables[1:] + [SCRIPT]):
        between = ids[ids.index(table) + 1:ids.index(following)]
        assert table + "_validation" in between and table + "_validation_check" in between
        assert all(L.is_validation(i, [table]) for i in between)
    assert (r.id, r.name, r.description) == ("lab-1", "Publisher lab", "Publisher lab")
    assert r.governance_protocol.WhichOneof("policy") == "StaticDataRoomPolicy"


def test_element_shapes(kvl, messages):
    r = room(kvl, messages, 15, *ALL)
    by_id = L.by_id(r)
    for leaf in leaves(15, *ALL):
        node = by_id[leaf].ComputeNode
        assert (node.node_name, node.WhichOneof("node"), node.Leaf.is_required) == (leaf, "Leaf", True)
    for static in ("zv_media_vud", "zv_media_vud_api", SCRIPT, CONFIG):
        node = by_id[static].ComputeNode
        branch = node.Branch
        assert node.node_name == static and not node.HasField("rate_limiting")
        assert (branch.attestation_specification_id, branch.protocol.version, branch.output_format,
                list(branch.dependencies)) == ("attestation_specification-driver", 1, 0, [])
    stats = by_id[STATS].ComputeNode.Branch
    assert (stats.attestation_specification_id, stats.protocol.version, stats.output_format) == \
        ("attestation_specification-python", 2, 1)
    auth = by_id["authentication_method"].AuthenticationMethod
    assert auth.zv_pki.root_certificate_pem == b"-----BEGIN CERTIFICATE-----\nroot\n"
    assert not auth.HasField("personal_pki") and not auth.HasField("vud_secret")
    publisher = L.elements(r)[-1].UserPermission
    assert (publisher.email, publisher.authentication_method_id) == (L.PUBLISHER, "authentication_method")
    assert by_id["attestation_specification-driver"].AttestationSpecification.SerializeToString() == \
        d.unframe(__import__("base64").b64decode(L.DRIVER["attestationProtoBase64"]))


# Neighbouring versions, all four datasets provided: the elements removed,
# added and changed outside the validation pipelines, and the pipeline
# elements that changed.
NEIGHBOUR_DIFFS = {
    0: ([], [], [SCRIPT], ["dataset_users_validation_config"]),
    1: ([], [], [SCRIPT], []),
    2: ([], ["zv_media_vud"], [CONFIG, "permission_publisher_" + L.PUBLISHER, STATS, SCRIPT],
        ["__validation_script", "dataset_demographics_validation", "dataset_embeddings_validation",
         "dataset_segments_validation", "dataset_users_validation"]),
    3: ([], [], [], ["__validation_script"]),
    4: ([], [], [SCRIPT, "zv_media_vud"], ["__validation_script"]),
    5: ([], [], ["zv_media_vud"], []),
    6: (["dataset_demographics", "dataset_embeddings", "dataset_segments", "dataset_users"],
        ["demographics", "embeddings", "matching", "segments"],
        [CONFIG, "permission_publisher_" + L.PUBLISHER, STATS], ["__validation_script"]),
    7: ([], [], ["permission_publisher_" + L.PUBLISHER],
        ["demographics_validation", "embeddings_validation", "matching_validation", "segments_validation"]),
    8: ([], [], [], ["__validation_python_env_env_requirements"]),
    9: ([], [], [], ["__validation_python_env_env_requirements"]),
    10: ([], [], [SCRIPT, "zv_media_vud"], ["__validation_python_env_env_requirements"]),
    11: ([], [], [], ["__validation_python_env_env_requirements"]),
    12: ([], [ENV + "_env_activation_script", ENV + "_env_create", ENV + "_env_creation_script",
              ENV + "_env_report", ENV + "_env_requirements", "zv_media_vud_api"],
         ["permission_publisher_" + L.PUBLISHER, STATS, SCRIPT, "zv_media_vud"], ["embeddings_validation_config"]),
    13: ([], [], [], ["__validation_python_env_env_requirements"]),
    14: ([], [], ["zv_media_vud"], ["__validation_python_env_env_requirements"]),
}


@pytest.mark.parametrize("version", sorted(NEIGHBOUR_DIFFS))
def test_differences_between_neighbouring_versions(kvl, messages, version):
    def encoded(v):
        return {e.id: e.SerializeToString() for e in L.elements(room(kvl, messages, v, *ALL))}

    old, new = encoded(version), encoded(version + 1)
    tables = leaves(0, *ALL) + leaves(15, *ALL)
    plain = lambda ids: sorted(i for i in ids if not L.is_validation(i, tables))
    changed = [i for i in old if i in new and old[i] != new[i]]
    assert (plain(set(old) - set(new)), plain(set(new) - set(old)), plain(changed),
            sorted(i for i in changed if L.is_validation(i, tables))) == NEIGHBOUR_DIFFS[version]


# --- permissions -------------------------------------------------------------

# (versions, permissions with no optional dataset, with all four)
PERMISSION_COUNTS = [((0, 1), 17, 29), ((2,), 11, 29), ((3, 4, 5, 6), 13, 37),
                     ((7, 8, 9, 10, 11, 12), 15, 45), ((13, 14, 15), 17, 47)]


@pytest.mark.parametrize("versions, none, four", PERMISSION_COUNTS)
def test_publisher_permission_counts(kvl, messages, versions, none, four):
    for version in versions:
        assert len(L.permissions(room(kvl, messages, version))) == none
        assert len(L.permissions(room(kvl, messages, version, *ALL))) == four


def dataset_block(version, table):
    block = [("LeafCrudPermission", table), ("ExecuteComputePermission", table)]
    if version == 7:
        report = table + "_validation_env_report"
    elif version >= 8:
        report = ROOM_ENV_REPORT
    if version >= 7:
        block += [("ExecuteComputePermission", report), ("RetrieveComputeResultPermission", report)]
    for suffix in ["_validation_check", "_validation_report"] + (["_validation_log"] if version >= 3 else []):
        block += [("ExecuteComputePermission", table + suffix), ("RetrieveComputeResultPermission", table + suffix)]
    return block


@pytest.mark.parametrize("version", L.VERSIONS)
def test_publisher_permission_list(kvl, messages, version):
    expected = [p for table in leaves(version, *ALL) for p in dataset_block(version, table)]
    expected += [("ExecuteComputePermission", STATS), ("RetrieveComputeResultPermission", STATS)]
    if version >= 13:
        expected += [("ExecuteComputePermission", ENV + "_env_report"),
                     ("RetrieveComputeResultPermission", ENV + "_env_report")]
    expected += [("UpdateDataRoomStatusPermission", None), ("RetrieveDataRoomPermission", None),
                 ("RetrieveAuditLogPermission", None)]
    assert L.permissions(room(kvl, messages, version, *ALL)) == expected


# --- the statistics node and the configuration file ---------------------------

@pytest.mark.parametrize("version", L.VERSIONS)
@pytest.mark.parametrize("provides", [(), ALL])
def test_statistics_container(kvl, messages, version, provides):
    r = room(kvl, messages, version, *provides)
    node = L.by_id(r)[STATS]
    image = L.image(messages, node)
    tables = leaves(version, *provides)
    mounts = [("publisher_data_statistics.py", SCRIPT), ("datalab_config.json", CONFIG)]
    if version >= 3:
        mounts.append(("zv_media_vud.tar.gz", "zv_media_vud"))
    if version >= 13:
        mounts.append(("zv_media_vud_api.tar.gz", "zv_media_vud_api"))
    mounts += [(t, t + "_validation") for t in tables]
    if version >= 13:
        mounts += [("custom_environment", ENV + "_env_create"), ("env_activation.sh", ENV + "_env_activation_script")]
        command = ["bash", "/input/env_activation.sh", "/input/publisher_data_statistics.py"]
        dependencies = [dependency for _, dependency in mounts]
    else:
        command = ["python3", "/input/publisher_data_statistics.py"]
        dependencies = [CONFIG, SCRIPT] + (["zv_media_vud"] if version >= 3 else []) + \
            [t + "_validation" for t in tables] + [t + "_validation_check" for t in tables]
    assert list(image.command) == command
    assert [(m.path, m.dependency) for m in image.mount_points] == mounts
    assert list(node.ComputeNode.Branch.dependencies) == dependencies
    assert (image.output_path, image.enable_logs_on_error, image.enable_logs_on_success) == ("/output", True, True)
    for unset in ("minimum_container_memory_size", "extra_chunk_cache_size_to_available_memory_ratio",
                  "proxy_configuration"):
        assert not image.HasField(unset)


def paths(tables, suffix=""):
    return {key: {"path": f"/input/{table}{suffix}"} for key, table in zip(
        ["dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings"], tables)}


# (versions, provides, the file as JSON text)
CONFIG_FILES = [
    ((0, 1), (), '{"dataset_users":{"path":"/input/dataset_users"},'
                 '"dataset_segments":{"path":"/input/dataset_segments"}}'),
    ((0, 1), ("EMBEDDINGS_DATA",), '{"dataset_users":{"path":"/input/dataset_users"},'
                                   '"dataset_segments":{"path":"/input/dataset_segments"},'
                                   '"dataset_embeddings":{"path":"/input/dataset_embeddings"}}'),
    ((2,), (), '{"dataset_users":{"path":"/input/dataset_users"}}'),
    ((2,), ("DEMOGRAPHICS_DATA",), '{"dataset_users":{"path":"/input/dataset_users"},'
                                   '"dataset_demographics":{"path":"/input/dataset_demographics"}}'),
    ((3, 4, 5, 6), (), '{"dataset_users":{"path":"/input/dataset_users/dataset.parquet"},"dataset_segments":null,'
                       '"dataset_demographics":null,"dataset_embeddings":null}'),
    (tuple(range(7, 16)), ("SEGMENTS_DATA",),
     '{"dataset_users":{"path":"/input/matching/dataset.parquet"},"dataset_segments":'
     '{"path":"/input/segments/dataset.parquet"},"dataset_demographics":null,"dataset_embeddings":null}'),
    ((6, 15), ALL, None),
]


@pytest.mark.parametrize("versions, provides, text", CONFIG_FILES)
def test_configuration_file(kvl, messages, versions, provides, text):
    for version in versions:
        content = L.static_content(messages, L.by_id(room(kvl, messages, version, *provides))[CONFIG])
        expected = text
        if expected is None:  # all four, in the fixed order
            expected = json.dumps(paths(leaves(version, *ALL), "/dataset.parquet"), separators=(",", ":"))
        assert content.decode() == expected, version


# --- datasets: presence, validation configurations, switches ------------------

@pytest.mark.parametrize("details, in_required, provided", [
    ({"type": "DATASET"}, False, True),
    ({"type": "DATASET"}, True, True),
    ({"type": "SUPPORTED"}, False, False),
    ({"type": "PROPERTY", "value": "DATASET"}, False, False),
    ({"type": "dataset"}, False, False),  # unknown details
])
@pytest.mark.parametrize("version", [2, 6, 12, 15])
def test_a_dataset_is_provided_by_a_flag_with_dataset_details(kvl, messages, version, details, in_required,
                                                              provided):
    flags = [L.flag("SEGMENTS_DATA", details)]
    lab = L.data_lab(version, **({"required": flags} if in_required else {"provides": flags}))
    ids = L.by_id(L.compile_room(kvl, messages, lab))
    segments = leaves(version, "SEGMENTS_DATA")[-1] if provided else None
    assert (segments in ids) == provided
    assert (leaves(version, "SEGMENTS_DATA")[1] in ids) == provided


def validation_config(messages, r, table):
    return json.loads(L.static_content(messages, L.by_id(r)[table + "_validation_config"]))


def columns(config):
    return [(c["name"], c["formatType"], c["allowNull"]) for c in config["config"]["columns"]]


def unique_keys(config):
    return [k["columns"] for k in config["config"]["table"]["uniqueness"]["uniqueKeys"]]


@pytest.mark.parametrize("version", L.VERSIONS)
def test_validation_configurations(kvl, messages, version):
    r = room(kvl, messages, version, *ALL, numEmbeddings=2, matchingIdHashingAlgorithm="SHA256_HEX")
    users, segments, demographics, embeddings = leaves(version, *ALL)
    config = validation_config(messages, r, users)
    assert columns(config) == [("user_id", "STRING", False), ("matching_id", "HASH_SHA256_HEX", False)]
    assert all("hashWith" not in c for c in config["config"]["columns"])
    assert unique_keys(config) == ([[0], [1]] if version == 0 else [[0, 1]])
    assert columns(validation_config(messages, r, segments)) == [("user_id", "STRING", False),
                                                                  ("segment", "STRING", False)]
    assert columns(validation_config(messages, r, demographics)) == [
        ("user_id", "STRING", False), ("age", "STRING", True), ("gender", "STRING", True)]
    assert unique_keys(validation_config(messages, r, demographics)) == [[0]]
    config = validation_config(messages, r, embeddings)
    assert columns(config) == [("user_id", "STRING", False), ("scope", "STRING", version <= 12),
                               ("e0", "FLOAT", True), ("e1", "FLOAT", True)]
    assert unique_keys(config) == [[0, 1]]


@pytest.mark.parametrize("count, names", [(0, []), (1, ["e0"]), (12, [f"e{k}" for k in range(12)])])
def test_embeddings_columns(kvl, messages, count, names):
    r = room(kvl, messages, 15, "EMBEDDINGS_DATA", numEmbeddings=count)
    assert [c[0] for c in columns(validation_config(messages, r, "embeddings"))] == ["user_id", "scope"] + names


@pytest.mark.parametrize("version", [0, 15])
def test_an_embeddings_count_beyond_the_limit_is_refused(kvl, messages, version):
    r = room(kvl, messages, version, "EMBEDDINGS_DATA", numEmbeddings=65536)
    assert len(columns(validation_config(messages, r, leaves(version, "EMBEDDINGS_DATA")[-1]))) == 65538
    for count in (65537, 2 ** 64 - 1):
        lab = json.dumps(L.data_lab(version, provides=["EMBEDDINGS_DATA"], numEmbeddings=count))
        with pytest.raises(OSError) as info:
            kvl.compile_data_lab_serialized(lab)
        assert info.value.args == (f"Failed to compile DataLab: Too many embeddings: numEmbeddings is {count}, "
                                   "at most 65536 are supported",)
    # Without the embeddings dataset the count is not used.
    room(kvl, messages, version, numEmbeddings=2 ** 64 - 1)


def test_matching_id_format_without_hashing(kvl, messages):
    r = room(kvl, messages, 15, matchingIdFormat="PHONE_NUMBER_E164")
    assert columns(validation_config(messages, r, "matching"))[1] == ("matching_id", "PHONE_NUMBER_E164", False)


@pytest.mark.parametrize("version, feature", [(v, "FORCE_SPARK_VALIDATION") for v in range(0, 4)]
                         + [(v, "DROP_INVALID_ROWS") for v in range(0, 7)] + [(15, "UNKNOWN_FEATURE")])
def test_features_a_version_does_not_read_change_nothing(kvl, messages, version, feature):
    plain = room(kvl, messages, version, *ALL)
    assert room(kvl, messages, version, *ALL, features=[feature]) == plain


# --- embedded resources -------------------------------------------------------

def archive_of(version):
    build = {3: "v3", 4: "v3", 5: "v5", 11: "v11", 12: "v11", 13: "v13", 14: "v13", 15: "v15"}.get(version, "v6")
    return L.resource(f"data_lab/archives/zv_media_vud-{build}.tar.gz")


# Versions 0 to 2 place the self-contained script from one template, the
# later versions the package script from another.
SCRIPTS = {**{v: ("data_lab/statistics/self_contained.py.in", v) for v in range(3)},
           **{v: ("data_lab/statistics/package_statistics.py.in", v) for v in range(3, 16)}}


@pytest.mark.parametrize("version", L.VERSIONS)
def test_static_nodes_carry_the_resources(kvl, messages, version):
    nodes = L.by_id(room(kvl, messages, version))
    script = SCRIPTS[version]
    assert L.static_content(messages, nodes[SCRIPT]) == resource_text(script).encode()
    if version >= 3:
        assert L.static_content(messages, nodes["zv_media_vud"]) == archive_of(version)
    if version >= 13:
        assert L.static_content(messages, nodes["zv_media_vud_api"]) == \
            L.resource("data_lab/archives/zv_media_vud_api.tar.gz")
        requirements = L.static_content(messages, nodes[ENV + "_env_requirements"])
        assert requirements == b"pydantic==2.9.2"
    # Versions carrying different builds carry different bytes.
    assert len({archive_of(v) for v in range(3, 16)}) == 6


# --- front end ----------------------------------------------------------------

@pytest.mark.parametrize("version", L.VERSIONS)
def test_create_then_compile(kvl, messages, version):
    fields = dict(hasSegments=True, hasEmbeddings=True, forceSparkValidation=True, dropInvalidRows=True)
    created = json.loads(kvl.create_data_lab_serialized(json.dumps(L.payload(version, **fields))))
    features = (["FORCE_SPARK_VALIDATION"] if version >= 4 else []) + (["DROP_INVALID_ROWS"] if version >= 7 else [])
    assert created == {"v0": {
        "features": features,
        "provides": {"optional": [L.flag("MATCHING_DATA"),
                                  L.flag("MATCHING_DATA_USER_ID_FORMAT", {"type": "PROPERTY", "value": "EMAIL"}),
                                  L.flag("MATCHING_DATA_USER_ID_HASHING_ALGORITHM",
                                         {"type": "PROPERTY", "value": "UNHASHED"}),
                                  L.flag("SEGMENTS_DATA"), L.flag("EMBEDDINGS_DATA")],
                     "required": []},
        "compute": {f"v{version}": L.compute_fields()}}}
    assert kvl.get_data_lab_features_serialized(json.dumps(created)) == features
    r = L.compile_room(kvl, messages, created)
    assert [e.id for e in L.elements(r) if e.id in leaves(version, *ALL)] == \
        leaves(version, "SEGMENTS_DATA", "EMBEDDINGS_DATA")


def test_created_data_lab_is_written_compactly_and_reads_back(kvl):
    text = kvl.create_data_lab_serialized(json.dumps(L.payload(15, matchingIdHashingAlgorithm="SHA256_HEX")))
    assert text == json.dumps(json.loads(text), separators=(",", ":"))
    lab = json.loads(text)
    assert lab["v0"]["compute"]["v15"]["matchingIdHashingAlgorithm"] == "SHA256_HEX"
    assert lab["v0"]["provides"]["optional"][2]["details"] == {"type": "PROPERTY", "value": "SHA256_HEX"}
    # Updating with the same specifications gives the same text.
    assert kvl.update_data_lab_enclave_specifications_serialized(
        text, json.dumps(L.DRIVER), json.dumps(L.PYTHON), lab["v0"]["compute"]["v15"]["authenticationRootCertificatePem"]
    ) == text


@pytest.mark.parametrize("version", [0, 7, 15])
def test_update_enclave_specifications(kvl, messages, version):
    driver = {"id": "driver-2", "attestationProtoBase64": ATTESTATIONS[2], "workerProtocol": 7}
    python = {"id": "python-2", "attestationProtoBase64": ATTESTATIONS[3], "workerProtocol": 8}
    lab = L.data_lab(version, provides=["SEGMENTS_DATA"], features=["X"])
    updated = json.loads(kvl.update_data_lab_enclave_specifications_serialized(
        json.dumps(lab), json.dumps(driver), json.dumps(python), "NEW PEM"))
    expected = json.loads(json.dumps(lab))
    expected["v0"]["compute"][f"v{version}"].update(driverEnclaveSpecification=driver, pythonEnclaveSpecification=python,
                                              authenticationRootCertificatePem="NEW PEM")
    assert updated == expected
    r = L.compile_room(kvl, messages, updated)
    assert [e.id for e in L.elements(r)][len(leading(version)):len(leading(version)) + 2] == \
        ["attestation_specification-driver-2", "attestation_specification-python-2"]
    assert L.by_id(r)[STATS].ComputeNode.Branch.protocol.version == 8



# --- the stored form {"v0": body} ---------------------------------------------

COMPATIBILITY = "Failed to perform compatibility check: "
MEDIA_ROOM = json.dumps({"v0": {"features": [], "consumes": {"optional": []}, "compute": None}})
LOOKALIKE_ROOM = json.dumps({"v3": {"features": [], "consumes": {"optional": [], "required": []},
                                    "compute": None}})
# (function, the arguments after the data lab, the prefix of its failures)
READERS = [
    ("compile_data_lab_serialized", (), "Failed to compile DataLab: "),
    ("get_data_lab_features_serialized", (), "Failed to get features for DataLab: "),
    ("update_data_lab_enclave_specifications_serialized", (json.dumps(L.DRIVER), json.dumps(L.PYTHON), "pem"),
     "Failed to update DataLab: "),
    ("is_data_lab_compatible_with_media_insights_vud_serialized", (MEDIA_ROOM,), COMPATIBILITY),
    ("is_data_lab_compatible_with_ab_media_vud_serialized", (MEDIA_ROOM,), COMPATIBILITY),
    ("is_data_lab_compatible_with_lookalike_media_vud_serialized", (LOOKALIKE_ROOM,), COMPATIBILITY),
]


@pytest.mark.parametrize("name, args, prefix", READERS)
@pytest.mark.parametrize("version", [0, 15])
def test_every_function_reads_the_stored_form(kvl, messages, name, args, prefix, version):
    # As written by hand, and as created: both are {"v0": body} and read alike.
    written = json.dumps(L.data_lab(version, features=["DROP_INVALID_ROWS"]))
    created = kvl.create_data_lab_serialized(json.dumps(L.payload(version, dropInvalidRows=True)))
    assert list(json.loads(created)) == ["v0"]
    assert list(json.loads(created)["v0"]) == ["features", "provides", "compute"]
    results = [getattr(kvl, name)(lab, *args) for lab in (written, created)]
    if name == "compile_data_lab_serialized":
        rooms = [messages["data_room.DataRoom"].FromString(d.unframe(data)) for data in results]
        assert [r.id for r in rooms] == ["lab-1", "lab-1"]
    elif name == "get_data_lab_features_serialized":
        assert results == [["DROP_INVALID_ROWS"], ["DROP_INVALID_ROWS"] if version >= 7 else []]
    elif name.startswith("update"):
        for lab, result in zip((written, created), results):
            expected = json.loads(lab)
            expected["v0"]["compute"][f"v{version}"]["authenticationRootCertificatePem"] = "pem"
            assert json.loads(result) == expected
            # What the update writes is the stored form again.
            assert kvl.get_data_lab_features_serialized(result) == expected["v0"]["features"]
    else:
        assert results == [True, True]


def _bare(lab):
    return lab["v0"]


# (the stored data lab changed, the reader's text)
NOT_STORED = [
    (_bare, "unknown variant `features`, expected `v0` at line 1 column 11"),
    (lambda lab: {"v1": lab["v0"]}, "unknown variant `v1`, expected `v0` at line 1 column 5"),
    (lambda lab: {"v15": lab["v0"]}, "unknown variant `v15`, expected `v0` at line 1 column 6"),
    (lambda lab: {"v0": lab["v0"], "v1": {}}, "expected value at line 1"),
    (lambda lab: "v0", "invalid type: unit variant, expected newtype variant"),
]


@pytest.mark.parametrize("name, args, prefix", READERS)
@pytest.mark.parametrize("change, message", NOT_STORED)
def test_a_data_lab_not_in_the_stored_form_is_refused(kvl, name, args, prefix, change, message):
    lab = json.dumps(change(L.data_lab(15)))
    with pytest.raises(OSError) as info:
        getattr(kvl, name)(lab, *args)
    assert type(info.value) is OSError
    assert info.value.args[0].startswith(prefix + message), info.value.args

UNKNOWN = "Encountered an unknown compute version that is not known to this version of the compiler"


@pytest.mark.parametrize("compute", [{"v16": {}}, {"v15": {"id": "only"}}, None, "v15", {"v15": L.compute_fields(),
                                                                                       "v14": {}}])
def test_unknown_compute_is_refused_when_used(kvl, compute):
    lab = json.dumps({"v0": {"features": ["A"], "provides": {"optional": [], "required": []}, "compute": compute}})
    assert kvl.get_data_lab_features_serialized(lab) == ["A"]
    with pytest.raises(OSError) as info:
        kvl.compile_data_lab_serialized(lab)
    assert info.value.args == ("Failed to compile DataLab: " + UNKNOWN,)
    with pytest.raises(OSError) as info:
        kvl.update_data_lab_enclave_specifications_serialized(lab, json.dumps(L.DRIVER), json.dumps(L.PYTHON), "p")
    assert info.value.args == ("Failed to update DataLab: " + UNKNOWN,)


def test_compiled_bytes_are_length_delimited(kvl):
    data = kvl.compile_data_lab_serialized(json.dumps(L.data_lab(15)))
    assert type(data) is bytes and d.frame(d.unframe(data)) == data


# (function, arguments, prefix, message)
BAD_INPUTS = [
    ("compile_data_lab_serialized", ("x",), "Failed to compile DataLab: ", "expected value at line 1 column 1"),
    ("compile_data_lab_serialized", ('{"v0": {"features": []}}',), "Failed to compile DataLab: ",
     "missing field `provides` at line 1 column 23"),
    ("compile_data_lab_serialized", ('{"v0": {"features": [1], "provides": {}, "compute": null}}',),
     "Failed to compile DataLab: ", "invalid type: integer `1`, expected a string at line 1 column 22"),
    ("create_data_lab_serialized", ('{"v99": {}}',), "Failed to create DataLab: ", "unknown variant `v99`"),
    ("create_data_lab_serialized", (json.dumps({"v15": {"id": "x"}}),), "Failed to create DataLab: ",
     "missing field `name`"),
    ("create_data_lab_serialized", (json.dumps(L.payload(15, matchingIdFormat="email")),),
     "Failed to create DataLab: ", "unknown variant `email`"),
    ("create_data_lab_serialized", (json.dumps(L.payload(7, dropInvalidRows="yes")),),
     "Failed to create DataLab: ", "invalid type: string \"yes\", expected a boolean"),
    ("get_data_lab_features_serialized", ('{"v0": [',), "Failed to get features for DataLab: ",
     "EOF while parsing a list at line 1 column 8"),
    ("get_data_lab_features_serialized", ("[",), "Failed to get features for DataLab: ",
     "expected value at line 1 column 1"),
    ("update_data_lab_enclave_specifications_serialized",
     (json.dumps(L.data_lab(15)), '{"id": "d"}', json.dumps(L.PYTHON), "pem"), "Failed to update DataLab: ",
     "missing field `attestationProtoBase64`"),
    ("update_data_lab_enclave_specifications_serialized",
     (json.dumps(L.data_lab(15)), json.dumps(L.DRIVER), json.dumps(dict(L.PYTHON, workerProtocol=-1)), "pem"),
     "Failed to update DataLab: ", "invalid value: integer `-1`, expected u32"),
]


@pytest.mark.parametrize("name, args, prefix, message", BAD_INPUTS)
def test_bad_input_is_a_prefixed_os_error(kvl, name, args, prefix, message):
    with pytest.raises(OSError) as info:
        getattr(kvl, name)(*args)
    assert type(info.value) is OSError
    (text,) = info.value.args
    assert text.startswith(prefix + message), text


@pytest.mark.parametrize("which", ["driverEnclaveSpecification", "pythonEnclaveSpecification"])
@pytest.mark.parametrize("attestation, message", [
    ("ZhJk-iA0", "Failed to decode attestation specification: Invalid byte 45, offset 4."),
    ("ZhJ", "Failed to decode attestation specification: Invalid last symbol 74, offset 2."),
    ("Z", "Failed to decode attestation specification: Encoded text cannot have a 6-bit remainder."),
    ("", "failed to decode Protobuf message: "),
    ("CgA=", "failed to decode Protobuf message: "),
])
def test_attestation_specifications_that_do_not_decode(kvl, which, attestation, message):
    lab = L.data_lab(15)
    lab["v0"]["compute"]["v15"][which]["attestationProtoBase64"] = attestation
    with pytest.raises(OSError) as info:
        kvl.compile_data_lab_serialized(json.dumps(lab))
    assert info.value.args[0].startswith("Failed to compile DataLab: " + message), info.value.args


def test_driver_attestation_is_decoded_first(kvl):
    lab = L.data_lab(3)
    lab["v0"]["compute"]["v3"]["driverEnclaveSpecification"]["attestationProtoBase64"] = "Z"
    lab["v0"]["compute"]["v3"]["pythonEnclaveSpecification"]["attestationProtoBase64"] = "ZhJk-iA0"
    with pytest.raises(OSError, match="6-bit remainder"):
        kvl.compile_data_lab_serialized(json.dumps(lab))


def test_argument_kinds_are_checked_before_parsing(kvl):
    with pytest.raises(TypeError, match="root_certificate_pem"):
        kvl.update_data_lab_enclave_specifications_serialized("not json", "{}", "{}", b"pem")


def test_no_checks_on_email_ids_or_certificate(kvl, messages):
    r = room(kvl, messages, 15, publisherEmail="", authenticationRootCertificatePem="",
             pythonEnclaveSpecification=dict(L.PYTHON, id="driver"))
    ids = [e.id for e in L.elements(r)]
    assert ids[-1] == "permission_publisher_"
    assert ids.count("attestation_specification-driver") == 2
    assert L.by_id(r)["authentication_method"].AuthenticationMethod.zv_pki.root_certificate_pem == b""


def test_compile_is_deterministic(kvl):
    lab = json.dumps(L.data_lab(15, provides=ALL, features=["DROP_INVALID_ROWS"]))
    assert kvl.compile_data_lab_serialized(lab) == kvl.compile_data_lab_serialized(lab)


EXAMPLES = L.RESOURCES.parent / "examples" / "data_lab"


@pytest.mark.parametrize("name", sorted(p.name for p in EXAMPLES.glob("*.json")))
def test_examples_create_and_compile(kvl, messages, name):
    text = (EXAMPLES / name).read_text()
    ((tag, payload),) = json.loads(text).items()
    lab = json.loads(kvl.create_data_lab_serialized(text))
    assert list(lab) == ["v0"] and list(lab["v0"]["compute"]) == [tag]
    r = L.compile_room(kvl, messages, lab)
    version = int(tag[1:])
    provided = [k for k, f in (("SEGMENTS_DATA", "hasSegments"), ("DEMOGRAPHICS_DATA", "hasDemographics"),
                               ("EMBEDDINGS_DATA", "hasEmbeddings")) if payload.get(f)]
    tables = leaves(version, *provided)
    assert [e.id for e in L.elements(r) if not L.is_validation(e.id, tables)][-(len(tables) + 5):] == \
        tables + [SCRIPT, CONFIG, STATS, "authentication_method", "permission_publisher_" + payload["publisherEmail"]]


def leaf_paths(value, path=()):
    if isinstance(value, dict):
        for key, item in value.items():
            yield path + (key,)
            yield from leaf_paths(item, path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield path + (index,)
            yield from leaf_paths(item, path + (index,))


def test_every_malformed_part_is_an_os_error_or_an_unknown_compute(kvl):
    """Each key of a stored data lab removed or given a value of another
    kind: the compile fails with the prefixed OSError or, where the value is
    still well-formed, succeeds; nothing else happens."""
    base = L.data_lab(15, provides=ALL, features=["DROP_INVALID_ROWS"])
    outcomes = set()
    for path in leaf_paths(base):
        for replacement in ("<removed>", None, [], "x", -1, {"v15": {}}, 2 ** 70):
            lab = json.loads(json.dumps(base))
            holder = lab
            for key in path[:-1]:
                holder = holder[key]
            if replacement == "<removed>":
                del holder[path[-1]]
            else:
                holder[path[-1]] = replacement
            try:
                kvl.compile_data_lab_serialized(json.dumps(lab))
                outcomes.add("compiled")
            except OSError as error:
                assert error.args[0].startswith("Failed to compile DataLab: "), error.args
                outcomes.add("unknown" if error.args[0].endswith(UNKNOWN) else "refused")
    assert outcomes == {"compiled", "unknown", "refused"}

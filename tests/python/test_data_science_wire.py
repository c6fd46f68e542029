"""The low-level output of data science rooms read back with the protobuf
runtime, from message classes built at test time out of proto/."""
import json
import pathlib

import pytest

import ds_rooms as d

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data_science"
PROTOCOLS = {spec["id"]: spec["workerProtocol"] for spec in d.SPECS}
ENV = ["_env_creation_script:{s}", "_env_requirements:{s}", "_env_create:{c}", "_env_report:{c}",
       "_env_activation_script:{s}"]

# Elements of the room of every kind, by node: id suffix and what holds it
# (leaf, airlock, or the attestation specification of a branch).
ELEMENTS = [
    ("t", ["_leaf:leaf"]
     + ["__validation_python_env" + e.format(s="static", c="python") for e in ENV]
     + ["__validation_script:static", "__validation_check:static", "_validation_args:static",
        "_validation_config:static", "_validation:python", "_validation_log:python", "_validation_report:python",
        "_validation_check:python"]),
    ("r", [":leaf"]),
    ("sql", [":sql"]),
    ("sqlite", ["_configuration:static", "_container:container"]),
    ("python", ["_main_script:static", "_main_script_wrapped:static", "_container:container"]),
    ("rScript", ["_main_script:static", "_container:container"]),
    ("syntheticData", ["_configuration:static", "_container:container"]),
    ("s3Sink", [":sql"]),
    ("match", ["_matching_config:static", "_script:static", "_match_node:container", "_match_filter_script:static",
               "_match_filter_node:container"]),
    ("preview", [":airlock"]),
    ("importAws", [":sql"]),
    ("importGcs", [":sql"]),
    ("importAzure", [":sql"]),
    ("importSnowflake", ["snowflake-python-environment" + e.format(s="velmora.driver", c="container") for e in ENV]
     + ["_script_0:velmora.driver", "_script_1:velmora.driver", "_main_script:velmora.driver",
        "_main_script_wrapped:velmora.driver", "_container:container"]),
    ("exportAws", [":sql"]),
    ("exportAzure", [":sql"]),
    ("datasetSink", [":sql"]),
    ("environment", [e.format(s="static", c="container") for e in ENV]),
]

# Worker configuration of a branch: by attestation specification, and for
# the workers behind "sql" by node.
CONFIGS = {"static": "StaticContentWorkerConfiguration", "velmora.driver": "StaticContentWorkerConfiguration",
           "python": "compute_container.ContainerWorkerConfiguration",
           "container": "compute_container.ContainerWorkerConfiguration",
           "sql": "compute_sql.SqlWorkerConfiguration", "s3Sink": "compute_s3_sink.S3SinkWorkerConfiguration",
           "exportAws": "compute_s3_sink.S3SinkWorkerConfiguration",
           "importAws": "data_source_s3.DataSourceS3WorkerConfiguration",
           "importGcs": "data_source_s3.DataSourceS3WorkerConfiguration",
           "importAzure": "azure_blob_storage.AzureBlobStorageWorkerConfiguration",
           "exportAzure": "azure_blob_storage.AzureBlobStorageWorkerConfiguration",
           "datasetSink": "dataset_sink.DatasetSinkWorkerConfiguration"}


# The table leaf of versions 9 and 10, whose pipeline builds no Python
# environment and passes no arguments file.
OLD_PIPELINE_TABLE = ("t", ["_leaf:leaf", "__validation_script:static", "__validation_check:static",
                            "_validation_config:static", "_validation:python", "_validation_log:python",
                            "_validation_report:python", "_validation_check:python"])


def expected_elements(version="v16"):
    out = []
    for node_id, suffixes in ELEMENTS:
        if node_id == "importSnowflake" and version in d.NO_SNOWFLAKE:
            continue
        if node_id == "t" and version in d.NO_DROPPING:
            suffixes = OLD_PIPELINE_TABLE[1]
        for entry in suffixes:
            suffix, holder = entry.split(":")
            element_id = suffix if suffix.startswith(("__", "snowflake")) else node_id + suffix
            out.append((node_id, element_id, holder))
    return out


def room_message(messages, framed):
    body = d.unframe(framed)
    room = messages["data_room.DataRoom"].FromString(body)
    assert room.SerializeToString() == body
    return room


def value(one_of):
    """The member set in a oneof wrapper message and its only field, if any."""
    name = one_of.WhichOneof(one_of.DESCRIPTOR.oneofs[0].name)
    fields = getattr(one_of, name).ListFields()
    return (name, fields[0][1]) if fields else (name,)


@pytest.mark.parametrize("version", d.VERSIONS)
def test_room_of_every_kind(kvl, messages, version):
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration(d.every_kind_nodes(version)))))
    elements = list(room_message(messages, out.data_room).initial_configuration.elements)
    assert [(e.id, e.WhichOneof("element")) for e in elements[:len(d.SPECS)]] == \
        [(s["id"], "AttestationSpecification") for s in d.SPECS]
    assert [(e.id, e.WhichOneof("element")) for e in elements[-1:]] == [("authentication_method", "AuthenticationMethod")]
    nodes = elements[len(d.SPECS):-1]
    expected = expected_elements(version)
    assert [e.id for e in nodes] == [element_id for _, element_id, _ in expected]
    for element, (node_id, _, holder) in zip(nodes, expected):
        compute = element.ComputeNode
        member = compute.WhichOneof("node")
        assert not compute.HasField("rate_limiting")
        if holder in ("leaf", "airlock"):
            assert member == holder.title()
            continue
        branch = compute.Branch
        assert (member, branch.attestation_specification_id) == ("Branch", holder), element.id
        # Table leaves run their whole pipeline with the protocol of the Python
        # worker, but in version 11, whose static content runs with its own.
        assert branch.HasField("protocol")
        own = node_id != "t" or (version == "v11" and holder == "static")
        assert branch.protocol.version == PROTOCOLS[holder if own else "python"]
        config = d.unframe(branch.config)
        kind = CONFIGS[holder if holder != "sql" else node_id]
        decoded = messages[kind].FromString(config)
        assert decoded.SerializeToString() == config, element.id


def _enclave(elements, element_id):
    (element,) = [e for e in elements if e.id == element_id and e.WhichOneof("element") == "ComputeNode"]
    return element.ComputeNode


@pytest.mark.parametrize("version", d.VERSIONS)
def test_worker_configurations_and_dependencies(kvl, messages, version):
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration(d.every_kind_nodes(version)))))
    elements = room_message(messages, out.data_room).initial_configuration.elements
    sql = _enclave(elements, "sql").Branch
    # Readers of a table leaf read its validated output and wait for its check.
    assert list(sql.dependencies) == ["t_validation", "t_validation_check"]
    computation = messages["compute_sql.SqlWorkerConfiguration"].FromString(d.unframe(sql.config)).computation
    assert computation.statement == "SELECT * FROM a"
    assert computation.privacy_filter.minimum_rows_count == 5
    assert [(m.table, m.dependency) for m in computation.table_dependency_mappings] == [("a", "t_validation")]
    preview = _enclave(elements, "preview").Airlock
    assert (preview.quota_bytes, preview.airlocked_dependency) == (1024, "t_validation")
    assert list(_enclave(elements, "match_match_filter_node").Branch.dependencies)[:1] == ["match_match_node"]
    assert list(_enclave(elements, "s3Sink").Branch.dependencies) == ["r", "t_validation"]
    static = messages["StaticContentWorkerConfiguration"]
    requirements = static.FromString(d.unframe(_enclave(elements, "environment_env_requirements").Branch.config))
    assert requirements.content.content == b"pandas==2.2.2"


# Enclave node ids that an analyst of each node is given, after the basic permissions.
ANALYST = {"r": ["r"], "t": ["t_validation"], "sql": ["sql"], "sqlite": ["sqlite_container"],
           "python": ["python_container"], "rScript": ["rScript_container"],
           "syntheticData": ["syntheticData_container"], "s3Sink": ["s3Sink"], "match": ["match_match_filter_node"],
           "preview": ["preview"], "importAws": ["importAws"], "importGcs": ["importGcs"],
           "importAzure": ["importAzure"], "importSnowflake": ["importSnowflake_container"],
           "exportAws": ["exportAws"], "exportAzure": ["exportAzure"], "datasetSink": ["datasetSink"],
           "environment": ["environment_env_create", "environment_env_report"]}


@pytest.mark.parametrize("version, node_id, enclave_ids", [
    (version, node_id, enclave_ids) for version in d.VERSIONS for node_id, enclave_ids in ANALYST.items()
    if node_id != "importSnowflake" or version not in d.SNOWFLAKE_REFUSALS])
def test_analyst_permissions_name_the_enclave_node(kvl, messages, version, node_id, enclave_ids):
    configuration = d.configuration(d.every_kind_nodes(version), [d.participant("a@x", ("analyst", node_id))])
    out = d.compile_room_text(kvl, d.text(d.static_room(version, configuration)))
    user = room_message(messages, out.data_room).initial_configuration.elements[-1]
    assert user.id == "participant_a@x" and user.UserPermission.email == "a@x"
    assert user.UserPermission.authentication_method_id == "authentication_method"
    granted = [value(p) for p in user.UserPermission.permissions[7:]]
    assert granted == [(kind, enclave_id) for enclave_id in enclave_ids
                       for kind in ("ExecuteComputePermission", "RetrieveComputeResultPermission")]


def test_examples_decode_and_their_pins_chain(kvl, messages):
    for path in sorted(EXAMPLES.glob("*.json")):
        text = path.read_text()
        out = d.compile_room_text(kvl, text)
        assert kvl.verify_data_room(out.data_room, out.commits, out.high_level).encode() == out.high_level
        (room,) = json.loads(text)["v16"].values()
        configuration = room.get("initialConfiguration", room)
        assert room_message(messages, out.data_room).id == configuration["id"]
        bare = []
        for framed, record in zip(out.commits, room.get("commits", []), strict=True):
            body = d.unframe(framed)
            commit = messages["data_room.ConfigurationCommit"].FromString(body)
            assert commit.SerializeToString() == body
            room_id = bytes.fromhex(record["enclaveDataRoomId"])
            assert (commit.id, commit.name, commit.data_room_id) == (record["id"], record["name"], room_id)
            # Every pin the example names is a state of the history computed here.
            states = [d.pin_after(room_id, bare[:i]) for i in range(len(bare) + 1)]
            assert commit.data_room_history_pin.hex() == record["historyPin"] and commit.data_room_history_pin in states
            added = [m.Add.element.id for m in commit.modifications if m.WhichOneof("modification") == "Add"]
            spec_ids = [s["id"] for s in record["kind"]["addComputation"]["enclaveSpecifications"]]
            assert added[:len(spec_ids)] == spec_ids
            bare.append(body)


def test_commit_reencodes_and_pins_the_named_state(kvl, messages):
    room_id = b"\x01" * 32
    configuration = d.configuration([d.node("t", "table"), d.node("r", "raw")],
                                    [d.participant("owner@x", ("dataOwner", "t"))])
    context = d.compile_room_text(kvl, d.text(d.interactive_room("v16", configuration))).commit_context
    out = kvl.compile_data_science_commit(
        d.text(d.commit("v16", "c", room_id, d.initial_pin(room_id), d.node("m", "match"), ["owner@x", "new@x"],
                        d.SPECS[:1])), context)
    body = d.unframe(out.commit)
    commit = messages["data_room.ConfigurationCommit"].FromString(body)
    assert commit.SerializeToString() == body
    assert commit.data_room_history_pin == d.initial_pin(room_id)
    assert [(m.WhichOneof("modification"), getattr(m, m.WhichOneof("modification")).element.id)
            for m in commit.modifications] == [
        ("Add", "static"), ("Add", "m_matching_config"), ("Add", "m_script"), ("Add", "m_match_node"),
        ("Add", "m_match_filter_script"), ("Add", "m_match_filter_node"), ("Add", "participant_new@x"),
        ("Change", "participant_owner@x")]


# Dependents of a Snowflake import "snow": (kind, its element that reads the
# import, how many times that element names it).
SNOWFLAKE_DEPENDENTS = [
    ("sql", "sql", 1), ("sqlite", "sqlite_container", 1), ("python", "python_container", 1),
    ("syntheticData", "syntheticData_container", 1), ("s3Sink", "s3Sink", 1), ("match", "match_match_node", 1),
    ("preview", "preview", 1), ("exportAws", "exportAws", 2), ("exportAzure", "exportAzure", 1),
    ("datasetSink", "datasetSink", 1),
]


def _named_ids(node):
    member = node.WhichOneof("node")
    if member == "Airlock":
        return [node.Airlock.airlocked_dependency]
    return list(node.Branch.dependencies) if member == "Branch" else []


@pytest.mark.parametrize("version", d.SNOWFLAKE_VERSIONS)
def test_dependents_of_a_snowflake_import_read_its_container(kvl, messages, version):
    # The import runs its download script in the container "snow_container";
    # "snow" itself is no element of the room.
    dependents = [d.node(kind, kind, table="snow") for kind, _, _ in SNOWFLAKE_DEPENDENTS]
    nodes = [d.node("t", "table"), d.node("r", "raw"), d.node("snow", "importSnowflake")] + dependents
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration(nodes))))
    elements = room_message(messages, out.data_room).initial_configuration.elements
    assert "snow_container" in {e.id for e in elements} and "snow" not in {e.id for e in elements}
    for kind, reader, count in SNOWFLAKE_DEPENDENTS:
        assert [n for n in _named_ids(_enclave(elements, reader)) if n.startswith("snow")] == \
            ["snow_container"] * count, kind
        # Inside the worker configurations too (table mappings, mounts, uploads,
        # sink inputs): every mention of the import is of its container.
        for element in elements:
            if element.id.startswith(kind) and element.ComputeNode.WhichOneof("node") == "Branch":
                config = element.ComputeNode.Branch.config
                assert config.count(b"snow") == config.count(b"snow_container"), element.id


@pytest.mark.parametrize("version", d.SNOWFLAKE_VERSIONS)
def test_a_commit_reading_a_snowflake_import_reads_its_container(kvl, messages, version):
    room_id = b"\x02" * 32
    configuration = d.configuration([d.node("r", "raw"), d.node("snow", "importSnowflake")])
    context = d.compile_room_text(kvl, d.text(d.interactive_room(version, configuration))).commit_context
    record = d.commit_record("c0", room_id, d.initial_pin(room_id), d.node("q", "sql", table="snow"))
    commit = kvl.compile_data_science_commit(d.text({version: record}), context)
    added = [m.Add.element for m in messages["data_room.ConfigurationCommit"].FromString(d.unframe(commit.commit))
             .modifications if m.WhichOneof("modification") == "Add"]
    assert [list(e.ComputeNode.Branch.dependencies) for e in added if e.id == "q"] == [["snow_container"]]
    room = d.compile_room_text(kvl, d.text(d.interactive_room(version, configuration, [record])))
    assert room.commits == [commit.commit]


def test_unresolved_dependencies_are_found(kvl, messages):
    out = d.compile_room_text(kvl, d.text(d.static_room("v16", d.configuration(d.every_kind_nodes()))))
    room = room_message(messages, out.data_room)
    elements = room.initial_configuration.elements
    _enclave(elements, "preview").Airlock.airlocked_dependency = "ghost"
    _enclave(elements, "sql").Branch.dependencies.append("t_validation_gone")
    damaged = d.frame(room.SerializeToString())
    assert d.unresolved_dependencies(damaged) == [("sql", "t_validation_gone"), ("preview", "ghost")]
    # An element added by a commit resolves a dependency on it.
    commit = messages["data_room.ConfigurationCommit"]()
    commit.modifications.add().Add.element.id = "ghost"
    assert d.unresolved_dependencies(damaged, [d.frame(commit.SerializeToString())]) == [("sql", "t_validation_gone")]


# A dataset sink's input selecting files of a zip: from version 14 on, a single
# selected file is stored under the dataset's name; before, every file keeps
# its own.
@pytest.mark.parametrize("version", d.VERSIONS)
@pytest.mark.parametrize("files", [["a.csv"], ["a.csv", "b.csv"]])
def test_dataset_sink_selected_files(kvl, messages, version, files):
    sink = d.node("sink", "datasetSink")
    sink["kind"]["computation"]["kind"]["datasetSink"]["input"]["inputDataType"] = {"zip": {"files": files}}
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration(
        [d.node("t", "table"), d.node("r", "raw"), sink]))))
    branch = _enclave(room_message(messages, out.data_room).initial_configuration.elements, "sink").Branch
    config = messages["dataset_sink.DatasetSinkWorkerConfiguration"].FromString(d.unframe(branch.config))
    (sink_input,) = config.inputs
    assert (sink_input.dependency, sink_input.name) == ("t_validation", "n")
    aliased = len(files) == 1 and version in ("v14", "v15", "v16")
    assert [(f.name, f.alias if f.HasField("alias") else None) for f in sink_input.zip.files.files] == \
        [(name, "n" if aliased else None) for name in files]

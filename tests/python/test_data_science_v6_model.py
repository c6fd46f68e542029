"""Data science rooms of versions 6, 7 and 8 (the version-6 node model)
through the Python functions: reading, compile and verify of every node kind,
the commit chain through the context, what each version does differently
from version 9, and the upgrade step by step to the newest version."""
import copy
import json

import pytest

import ds_rooms as d

V6_VERSIONS = ["v6", "v7", "v8"]
ROOM_ID = bytes(range(32))


def v6_kind(kind, t="t", r="r"):
    """The "kind" of a node of the version-6 model: the version-9 form where
    both models write it alike; scripting languages as bare names, connectors
    to AWS only, export credentials as the node id."""
    body = copy.deepcopy(d.KINDS[kind](t, r))
    computation = body.get("computation", {}).get("kind", {})
    if "scripting" in computation:
        language = computation["scripting"]["scriptingLanguage"]
        computation["scripting"]["scriptingLanguage"] = "python" if isinstance(language, dict) else language
    if "exportConnector" in computation:
        computation["exportConnector"]["credentialsDependency"] = r
    return body


V6_KINDS = ["raw", "table", "sql", "sqlite", "python", "rScript", "syntheticData", "s3Sink", "match", "preview",
            "importAws", "exportAws", "datasetSink"]


MODEL = d.NodeModel(v6_kind, V6_KINDS)
v6_node, v6_config, every_kind = MODEL.node, MODEL.config, MODEL.every_kind



# Reading.

def _decode_error(text):
    return "Failed to decode input: " + text


READ_CASES = [
    ("node kind of a later model",
     lambda c: c["nodes"].append({"id": "e", "name": "E", "kind": {"computation": {"kind": {"environment": {}}}}}),
     "unknown variant `environment`, expected one of `sql`, `sqlite`, `scripting`, `syntheticData`, `s3Sink`, "
     "`match`, `post`, `preview`, `importConnector`, `exportConnector`, `datasetSink`"),
    ("connector kind of a later model",
     lambda c: c["nodes"].append(dict(v6_node("i", "importAws"), kind={"computation": {"kind": {"importConnector": {
         "kind": {"gcs": {"bucket": "b"}}, "credentialsDependency": "r", "specificationId": "sql"}}}})),
     "unknown variant `gcs`, expected `aws`"),
    ("configuration without the airlock switch", lambda c: c.pop("enableAirlock"), "missing field `enableAirlock`"),
    ("node as a short array", lambda c: c["nodes"].append(["x", "X"]),
     "invalid length 2, expected struct NodeV6 with 3 elements"),
    ("bare computation tag", lambda c: c["nodes"].append({"id": "x", "name": "X", "kind": "computation"}),
     "invalid type: unit variant, expected newtype variant"),
]


@pytest.mark.parametrize("version", V6_VERSIONS)
@pytest.mark.parametrize("change, message", [c[1:] for c in READ_CASES], ids=[c[0] for c in READ_CASES])
def test_malformed_rooms_are_refused_with_the_reader_text(kvl, version, change, message):
    config = v6_config(version)
    change(config)
    text = d.text(d.static_room(version, config))
    for function in (kvl.compile_data_science_data_room, kvl.upgrade_data_science_data_room_to_latest):
        assert d.os_error(lambda: function(text)).startswith(_decode_error(f'Error("{message}", line: 1, column: '))


@pytest.mark.parametrize("version, kept", [("v6", False), ("v7", False), ("v8", True)])
def test_the_force_spark_key_belongs_to_version_8(kvl, version, kept):
    config = v6_config(version, enableForceSparkValidation=True, description2="unknown keys are dropped")
    written = json.loads(kvl.compile_data_science_data_room(d.text(d.static_room(version, config))).high_level)
    written = written[version]["static"]
    assert ("enableForceSparkValidation" in written) is kept and "description2" not in written
    # Version 8 reads a configuration without the key, as false.
    if version == "v8":
        del config["enableForceSparkValidation"]
        again = json.loads(kvl.compile_data_science_data_room(d.text(d.static_room(version, config))).high_level)
        assert again[version]["static"]["enableForceSparkValidation"] is False


# Compile and verify.

@pytest.mark.parametrize("version", V6_VERSIONS)
@pytest.mark.parametrize("kind", V6_KINDS)
def test_every_kind_compiles_and_verifies(kvl, version, kind):
    d.assert_kind_compiles_and_verifies(kvl, version, kind, v6_node, v6_config)


@pytest.mark.parametrize("version", V6_VERSIONS)
def test_verify_refuses_another_room(kvl, version):
    d.assert_verify_refuses_another_room(kvl, version, every_kind(version))


def test_permissions_on_reports_follow_all_roles(kvl, messages):
    nodes = [v6_node("t", "table"), v6_node("r", "raw"), v6_node("q", "python")]
    config = v6_config("v6", nodes, [d.participant("u@x", ("dataOwner", "t"), ("analyst", "q"), ("manager",))])
    d.assert_report_permissions_after_the_roles(kvl, messages, "v6", config, "q_container")


# (change to the configuration, versions refusing it and the text)
FAILURES = [
    ("the driver of a table leaf is missing", lambda c: c["enclaveSpecifications"].pop(0),
     {"v6": "No driver enclave specification found for 'static'"}),
    ("a post node", lambda c: c["nodes"].append({"id": "p", "name": "P", "kind": {"computation": {"kind": {"post": {
        "specificationId": "sql", "dependency": "t", "useMockBackend": False}}}}}),
     dict.fromkeys(V6_VERSIONS, "Post computation nodes no longer supported")),
    ("an import without an object key",
     lambda c: c["nodes"].append(v6_node("i", "importAws")) or
     c["nodes"][-1]["kind"]["computation"]["kind"]["importConnector"]["kind"]["aws"].update(objectKey=None),
     dict.fromkeys(V6_VERSIONS, "Object key not provided")),
    ("an export whose specification and node are missing",
     lambda c: c["nodes"].append(v6_node("x", "exportAws", t="ghost")) or c["enclaveSpecifications"].pop(1),
     dict.fromkeys(V6_VERSIONS, "No enclave specification found for 'sql'")),
    ("a scripting node reading a missing node", lambda c: c["nodes"].append(v6_node("q", "python", r="ghost")),
     dict.fromkeys(V6_VERSIONS, "Node not found")),
    ("a data owner of a computation",
     lambda c: c["nodes"].append(v6_node("s", "sql")) or c["participants"].append(d.participant("x@x", ("dataOwner", "s"))),
     dict.fromkeys(V6_VERSIONS, "No node found for 's'")),
]


@pytest.mark.parametrize("version", V6_VERSIONS)
@pytest.mark.parametrize("change, refusals", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_compile_failures(kvl, version, change, refusals):
    d.assert_compile_outcome(kvl, version, v6_config(version), change, refusals)


def _validation_command(messages, element):
    configuration = messages["compute_container.ContainerWorkerConfiguration"].FromString(
        d.unframe(element.ComputeNode.Branch.config))
    return list(configuration.static_image.command)


@pytest.mark.parametrize("version, static_protocol, spark", [("v6", 1, False), ("v7", 2, False), ("v8", 2, True)])
def test_table_leaf_pipeline_per_version(kvl, messages, version, static_protocol, spark):
    # The static content specification runs at protocol 1, the Python one at 2.
    config = v6_config(version, **({"enableForceSparkValidation": True} if version == "v8" else {}))
    elements = d.elements_of(messages, kvl.compile_data_science_data_room(d.text(d.static_room(version, config))).data_room)
    assert elements["t_validation_config"].ComputeNode.Branch.protocol.version == static_protocol
    assert elements["t_validation"].ComputeNode.Branch.protocol.version == 2
    assert (_validation_command(messages, elements["t_validation"])[-1] == "--force-spark") is spark
    # A table leaf that a commit adds is validated without the switch.
    room = d.interactive_room(version, config)
    context = kvl.compile_data_science_data_room(d.text(room)).commit_context
    commit = d.commit(version, "c", ROOM_ID, d.initial_pin(ROOM_ID), v6_node("u", "table"))
    out = kvl.compile_data_science_commit(d.text(commit), context)
    added = messages["data_room.ConfigurationCommit"].FromString(d.unframe(out.commit))
    validation = next(m.Add.element for m in added.modifications if m.Add.element.id == "u_validation")
    assert "--force-spark" not in _validation_command(messages, validation)


# The table of differences against version 9: the same room compiled in a
# version of the version-6 model and in version 9 differs in these elements
# only.
DIFFERENCES = {
    "v6": {"participant_owner@x", "exportAws", "t_validation", "t_validation_config", "t_validation_log",
           "__validation_script", "__validation_check",
           # Version 6 suffixes an overlapping column with the table's name.
           "match_script"},
    "v7": {"participant_owner@x", "exportAws", "__validation_script"},
    "v8": {"participant_owner@x", "exportAws"},
}


def _as_v9(node):
    node = copy.deepcopy(node)
    computation = node["kind"].get("computation", {}).get("kind", {})
    if computation.get("scripting", {}).get("scriptingLanguage") == "python":
        computation["scripting"]["scriptingLanguage"] = {"python": {"customVirtualEnvironmentId": None}}
    if "exportConnector" in computation:
        computation["exportConnector"]["credentialsDependency"] = {"user": computation["exportConnector"]["credentialsDependency"]}
    return node


@pytest.mark.parametrize("version", V6_VERSIONS)
def test_differences_from_version_9(kvl, messages, version):
    config = every_kind(version)
    config["participants"][1]["permissions"].append({"analyst": {"nodeId": "r"}})
    v9 = dict(copy.deepcopy(config), nodes=[_as_v9(n) for n in config["nodes"]], enableForceSparkValidation=False)
    ours, theirs = (d.elements_of(messages, d.compile_room_text(kvl, d.text(d.static_room(v, c))).data_room)
                    for v, c in ((version, config), ("v9", v9)))
    differing = {i for i in ours.keys() | theirs.keys() if ours.get(i) != theirs.get(i)}
    assert differing == DIFFERENCES[version]
    # Version 9 lists the exported node's ids twice; the version-6 model once.
    assert list(ours["exportAws"].ComputeNode.Branch.dependencies) == ["r", "t_validation", "t_validation_check"]
    assert list(theirs["exportAws"].ComputeNode.Branch.dependencies) == \
        ["r", "t_validation", "t_validation_check", "t_validation", "t_validation_check"]


# Commits.

@pytest.mark.parametrize("version", V6_VERSIONS)
def test_commit_chain_through_the_context(kvl, messages, version):
    new_nodes = [v6_node(f"n{i}", kind) for i, kind in enumerate(["sql", "python", "match", "exportAws"])]
    context, bare = d.commit_chain(kvl, version, v6_config(version), new_nodes, ROOM_ID)
    again = d.text(d.commit(version, "again", ROOM_ID, d.pin_after(ROOM_ID, bare), v6_node("n0", "sql")))
    assert d.os_error(lambda: kvl.compile_data_science_commit(again, context)) == \
        "Failed to compile: Node with id n0 already exists"
    merged = d.text(d.commit(version, "again", ROOM_ID, d.initial_pin(ROOM_ID), v6_node("n1", "sql")))
    assert d.os_error(lambda: kvl.compile_data_science_commit(merged, context)) == \
        "Failed to compile: Merge conflict: Trying to add node that was added previously"


def _with_kind(record, kind):
    return dict(record, kind=kind)


COMMIT_READ_CASES = [
    ("lower-case tag", lambda r: _with_kind(r, {"addcomputation": r["kind"]["addComputation"]}),
     "unknown variant `addcomputation`, expected `addComputation`"),
    ("bare tag", lambda r: _with_kind(r, "addComputation"), "invalid type: unit variant, expected newtype variant"),
    ("short content", lambda r: _with_kind(r, {"addComputation": [r["kind"]["addComputation"]["node"], []]}),
     "invalid length 2, expected struct AddComputationCommitV6 with 3 elements"),
    ("short commit", lambda r: list(r.values())[:4], "invalid length 4, expected struct DataScienceCommitV{n} with 5 elements"),
    ("node kind of a later model", lambda r: _with_kind(r, {"addComputation": dict(
        r["kind"]["addComputation"], node=d.node("e", "environment"))}),
     "unknown variant `environment`, expected one of `sql`, `sqlite`, `scripting`, `syntheticData`, `s3Sink`, "
     "`match`, `post`, `preview`, `importConnector`, `exportConnector`, `datasetSink`"),
]


@pytest.mark.parametrize("version", V6_VERSIONS)
@pytest.mark.parametrize("change, message", [c[1:] for c in COMMIT_READ_CASES], ids=[c[0] for c in COMMIT_READ_CASES])
def test_malformed_commits_are_refused_with_the_reader_text(kvl, version, change, message):
    context = kvl.compile_data_science_data_room(d.text(d.interactive_room(version, v6_config(version)))).commit_context
    record = d.commit_record("c", ROOM_ID, d.initial_pin(ROOM_ID), v6_node("q", "sql"))
    text = d.text({version: change(record)})
    error = message.format(n=version[1:])
    assert d.os_error(lambda: kvl.compile_data_science_commit(text, context)).startswith(
        f'Failed to decode input: Error("{error}", line: 1, column: ')


# Upgrade.

def _expected_v16(version, room):
    """The room as the upgrade to the newest version writes it."""
    inner = copy.deepcopy(room[version])
    configurations = [inner["static"]] if "static" in inner else [inner["interactive"]["initialConfiguration"]]
    for c in configurations:
        c["nodes"] = [_as_v9(n) for n in c["nodes"]]
        c["enableForceSparkValidation"] = False
    for commit in inner.get("interactive", {}).get("commits", []):
        add = commit["kind"]["addComputation"]
        add["node"] = _as_v9(add["node"])
    return {"v16": inner}


@pytest.mark.parametrize("version", V6_VERSIONS)
@pytest.mark.parametrize("interactive", [False, True])
def test_upgrade_to_the_newest_version(kvl, version, interactive):
    config = every_kind(version)
    config.update(enableAirlock=True, vudSecretIdBase64="c2VjcmV0")
    if version == "v8":
        config["enableForceSparkValidation"] = True
    if interactive:
        context = kvl.compile_data_science_data_room(d.text(d.interactive_room(version, config))).commit_context
        record = d.commit_record("c0", ROOM_ID, d.initial_pin(ROOM_ID), v6_node("n0", "exportAws"), ["x@x"])
        assert kvl.compile_data_science_commit(d.text({version: record}), context)
        room = d.interactive_room(version, config, [record], automerge=True)
    else:
        room = d.static_room(version, config)
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert json.loads(upgraded) == _expected_v16(version, room)
    out = d.compile_room_text(kvl, upgraded)
    assert len(out.commits) == (1 if interactive else 0)

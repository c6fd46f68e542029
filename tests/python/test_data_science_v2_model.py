"""Data science rooms of versions 4 and 5 (the version-2 node model) through
the Python functions: reading, compile and verify of every node kind, the
commit chain through the context, what version 5 does differently from
version 4, and the upgrade step by step to the newest version."""
import copy
import json

import pytest

import ds_rooms as d

V2_VERSIONS = ["v4", "v5"]
V2_KINDS = ["raw", "table", "sql", "sqlite", "python", "rScript", "syntheticData", "s3Sink", "match"]
ROOM_ID = bytes(range(32))
SEVEN_KINDS = "`sql`, `sqlite`, `scripting`, `syntheticData`, `s3Sink`, `match`, `post`"


def v2_kind(kind, t="t", r="r"):
    """The "kind" of a node of the version-2 model: the version-9 form, with
    the scripting language as a bare name."""
    body = copy.deepcopy(d.KINDS[kind](t, r))
    scripting = body.get("computation", {}).get("kind", {}).get("scripting")
    if scripting is not None and isinstance(scripting["scriptingLanguage"], dict):
        scripting["scriptingLanguage"] = "python"
    return body


MODEL = d.NodeModel(v2_kind, V2_KINDS)
v2_node, v2_config, every_kind = MODEL.node, MODEL.config, MODEL.every_kind



def static_content(messages, element):
    config = messages["StaticContentWorkerConfiguration"].FromString(d.unframe(element.ComputeNode.Branch.config))
    return config.content.content


# Reading.

READ_CASES = [
    ("kind of a later model",
     lambda c: c["nodes"].append({"id": "p", "name": "P", "kind": d.KINDS["preview"]("t", "r")}),
     f"unknown variant `preview`, expected one of {SEVEN_KINDS}"),
    ("node as a short array", lambda c: c["nodes"].append(["x", "X"]),
     "invalid length 2, expected struct NodeV2 with 3 elements"),
    ("validation node as a short array",
     lambda c: c["nodes"][0]["kind"]["leaf"]["kind"]["table"].update(validationNode=["static", "python", {}]),
     "invalid length 3, expected struct ValidationNodeV2 with 4 elements"),
    ("computation without its kind key",
     lambda c: c["nodes"].append({"id": "x", "name": "X", "kind": {"computation": d.KINDS["sql"]("t", "r")[
         "computation"]["kind"]}}),
     "missing field `kind`"),
    ("a column as an empty array", lambda c: c["nodes"][0]["kind"]["leaf"]["kind"]["table"]["columns"].append([]),
     "invalid length 0, expected struct TableLeafNodeColumnV2 with 3 elements"),
    ("a leaf tag in capitals", lambda c: c["nodes"].append({"id": "x", "name": "X", "kind": {"Leaf": {}}}),
     "unknown variant `Leaf`, expected `leaf` or `computation`"),
    ("configuration without a switch", lambda c: c.pop("enableTestDatasets"), "missing field `enableTestDatasets`"),
]


@pytest.mark.parametrize("version", V2_VERSIONS)
@pytest.mark.parametrize("change, message", [c[1:] for c in READ_CASES], ids=[c[0] for c in READ_CASES])
def test_malformed_rooms_are_refused_with_the_reader_text(kvl, version, change, message):
    config = v2_config(version)
    change(config)
    text = d.text(d.static_room(version, config))
    for function in (kvl.compile_data_science_data_room, kvl.upgrade_data_science_data_room_to_latest):
        assert d.os_error(lambda: function(text)).startswith(
            f'Failed to decode input: Error("{message}", line: 1, column: ')


def test_configuration_keys_of_each_version(kvl):
    # Version 4 skips the empty-files switch; version 5 requires it.
    config = v2_config("v5", description2=[{"unknown": "keys are dropped"}])
    written = json.loads(kvl.compile_data_science_data_room(d.text(d.static_room("v4", config))).high_level)
    assert list(written["v4"]["static"]) == list(v2_config("v4"))
    del config["enableAllowEmptyFilesInValidation"]
    assert d.os_error(lambda: kvl.compile_data_science_data_room(d.text(d.static_room("v5", config)))).startswith(
        'Failed to decode input: Error("missing field `enableAllowEmptyFilesInValidation`"')
    # An array of the values in order reads; one value short does not.
    values = list(v2_config("v4").values())
    assert kvl.compile_data_science_data_room(d.text({"v4": {"static": values}})).high_level == \
        d.compact({"v4": {"static": v2_config("v4")}})
    assert d.os_error(lambda: kvl.compile_data_science_data_room(d.text({"v4": {"static": values[:13]}}))).startswith(
        'Failed to decode input: Error("invalid length 13, expected struct DataScienceDataRoomConfigurationV4 '
        'with 14 elements"')


def test_nodes_are_written_back_in_declaration_order(kvl):
    table = v2_node("t", "table")
    table["kind"]["leaf"]["kind"]["table"]["validationNode"]["dropInvalidRows"] = None
    reversed_nodes = [dict(reversed(list(n.items()))) for n in (table, v2_node("r", "raw"), v2_node("s", "sql"))]
    out = kvl.compile_data_science_data_room(d.text(d.static_room("v4", v2_config("v4", reversed_nodes, []))))
    nodes = json.loads(out.high_level)["v4"]["static"]["nodes"]
    assert [list(n) for n in nodes] == [["id", "name", "kind"]] * 3
    assert "dropInvalidRows" not in nodes[0]["kind"]["leaf"]["kind"]["table"]["validationNode"]


# Compile and verify.

@pytest.mark.parametrize("version", V2_VERSIONS)
@pytest.mark.parametrize("kind", V2_KINDS)
def test_every_kind_compiles_and_verifies(kvl, version, kind):
    d.assert_kind_compiles_and_verifies(kvl, version, kind, v2_node, v2_config)


@pytest.mark.parametrize("version", V2_VERSIONS)
def test_verify_refuses_another_room(kvl, version):
    d.assert_verify_refuses_another_room(kvl, version, every_kind(version))


def test_permissions_of_roles_then_reports(kvl, messages):
    nodes = [v2_node("t", "table"), v2_node("r", "raw"), v2_node("m", "match")]
    config = v2_config("v5", nodes, [d.participant("u@x", ("dataOwner", "t"), ("analyst", "m"), ("manager",))])
    d.assert_report_permissions_after_the_roles(kvl, messages, "v5", config, "m_match_filter_node")


def test_placed_texts(kvl, messages):
    nodes = [v2_node("t", "table"), v2_node("r", "raw"), v2_node("p", "python"), v2_node("m", "match")]
    ours, newest = (d.elements_of(messages, kvl.compile_data_science_data_room(d.text(d.static_room(v, c))).data_room)
                    for v, c in (("v4", v2_config("v4", nodes, [])),
                                 ("v16", d.configuration([d.node("t", "table"), d.node("r", "raw"),
                                                          d.node("p", "python"), d.node("m", "match")]))))
    wrapper = static_content(messages, ours["p_main_script"])
    assert len(wrapper) == 275 and wrapper.count(b"\n") == 14 and wrapper.endswith(b"    import __main_script\n")
    assert static_content(messages, ours["m_match_filter_script"]) == (
        b"from shutil import copytree, ignore_patterns\n"
        b"copytree(\"/input/match_results\", \"/output\", dirs_exist_ok=True, ignore=ignore_patterns('dataset.csv'))\n")
    for element in ("p_main_script", "m_script", "m_match_filter_script"):
        assert ours[element].ComputeNode.Branch.config == newest[element].ComputeNode.Branch.config


# (change to the configuration, versions refusing it and the text)
FAILURES = [
    ("the driver of a table leaf is missing", lambda c: c["enclaveSpecifications"].pop(0),
     {"v5": "No driver enclave specification found for 'static'"}),
    ("the python specification of a table leaf is missing", lambda c: c["enclaveSpecifications"].pop(2),
     dict.fromkeys(V2_VERSIONS, "No python enclave specification found for 'python'")),
    ("a post node", lambda c: c["nodes"].append({"id": "p", "name": "P", "kind": {"computation": {"kind": {"post": {
        "specificationId": "sql", "dependency": "t", "useMockBackend": False}}}}}),
     dict.fromkeys(V2_VERSIONS, "Post computation nodes no longer supported")),
    ("an AWS sink without region",
     lambda c: c["nodes"].append(v2_node("s", "s3Sink")) or
     c["nodes"][-1]["kind"]["computation"]["kind"]["s3Sink"].update(region=""),
     dict.fromkeys(V2_VERSIONS, "AWS S3Sink Computation requires region to be set")),
    ("a scripting node reading a missing node", lambda c: c["nodes"].append(v2_node("q", "python", r="ghost")),
     dict.fromkeys(V2_VERSIONS, "Node not found")),
    ("a matching node reading a missing node", lambda c: c["nodes"].append(v2_node("m", "match", r="ghost")),
     dict.fromkeys(V2_VERSIONS, "No node found for 'ghost'")),
    ("a data owner of a computation",
     lambda c: c["nodes"].append(v2_node("s", "sql")) or c["participants"].append(d.participant("x@x", ("dataOwner", "s"))),
     dict.fromkeys(V2_VERSIONS, "No node found for 's'")),
    ("a secret id outside the alphabet", lambda c: c.update(vudSecretIdBase64="*"),
     dict.fromkeys(V2_VERSIONS, "Failed to decode vud secret id: Invalid byte 42, offset 0.")),
]


@pytest.mark.parametrize("version", V2_VERSIONS)
@pytest.mark.parametrize("change, refusals", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_compile_failures(kvl, version, change, refusals):
    d.assert_compile_outcome(kvl, version, v2_config(version), change, refusals)


# What version 5 does differently: the pipeline of its table leaves (version
# 3 against version 2), whose static side runs under the leaf's own static
# content specification (protocol 1) instead of the python one (2).
V5_DIFFERENCES = {"t_validation_config", "__validation_script", "__validation_check"}


def test_differences_of_version_5(kvl, messages):
    v4, v5 = (d.elements_of(messages, d.compile_room_text(kvl, d.text(d.static_room(v, every_kind(v)))).data_room)
              for v in V2_VERSIONS)
    assert {i for i in v4.keys() | v5.keys() if v4.get(i) != v5.get(i)} == V5_DIFFERENCES
    assert v4["t_validation_config"].ComputeNode.Branch.protocol.version == 2
    assert v5["t_validation_config"].ComputeNode.Branch.protocol.version == 1


# Commits.

@pytest.mark.parametrize("version", V2_VERSIONS)
def test_commit_chain_through_the_context(kvl, messages, version):
    new_nodes = [v2_node(f"n{i}", kind) for i, kind in enumerate(["sql", "python", "match", "s3Sink"])]
    context, bare = d.commit_chain(kvl, version, v2_config(version), new_nodes, ROOM_ID)
    # The first commit adds the node and the new analyst, then changes the
    # participant that already was one.
    first = messages["data_room.ConfigurationCommit"].FromString(bare[0])
    assert first.data_room_history_pin == d.initial_pin(ROOM_ID)
    assert [m.WhichOneof("modification") for m in first.modifications] == ["Add", "Add", "Change"]
    again = d.text(d.commit(version, "again", ROOM_ID, d.pin_after(ROOM_ID, bare), v2_node("t", "sql")))
    assert d.os_error(lambda: kvl.compile_data_science_commit(again, context)) == \
        "Failed to compile: Node with id t already exists"
    merged = d.text(d.commit(version, "again", ROOM_ID, d.initial_pin(ROOM_ID), v2_node("n1", "sql")))
    assert d.os_error(lambda: kvl.compile_data_science_commit(merged, context)) == \
        "Failed to compile: Merge conflict: Trying to add node that was added previously"
    short = d.commit_record("x", ROOM_ID, d.initial_pin(ROOM_ID)[:31], v2_node("x", "sql"))
    assert d.os_error(lambda: kvl.compile_data_science_commit(d.text({version: short}), context)) == \
        "Failed to compile: History pin does not refer to an existing history"
    odd = dict(short, enclaveDataRoomId="abc")
    assert d.os_error(lambda: kvl.compile_data_science_commit(d.text({version: odd}), context)).startswith(
        "Failed to compile: Failed to decode enclave_data_room_id: ")


@pytest.mark.parametrize("version", V2_VERSIONS)
def test_malformed_commits_are_refused_with_the_reader_text(kvl, version):
    context = kvl.compile_data_science_data_room(d.text(d.interactive_room(version, v2_config(version)))).commit_context
    record = d.commit_record("c", ROOM_ID, d.initial_pin(ROOM_ID), v2_node("q", "sql"))
    cases = [
        (dict(record, kind={"addComputation": [record["kind"]["addComputation"]["node"], []]}),
         "invalid length 2, expected struct AddComputationCommitV2 with 3 elements"),
        (list(record.values())[:4], f"invalid length 4, expected struct DataScienceCommitV{version[1:]} with 5 elements"),
        (dict(record, kind={"AddComputation": {}}), "unknown variant `AddComputation`, expected `addComputation`"),
    ]
    for changed, message in cases:
        assert d.os_error(lambda: kvl.compile_data_science_commit(d.text({version: changed}), context)).startswith(
            f'Failed to decode input: Error("{message}", line: 1, column: ')


# Upgrade.

def _expected_v16(version, room):
    """The room as the upgrade to the newest version writes it."""
    inner = copy.deepcopy(room[version])
    configurations = [inner["static"]] if "static" in inner else [inner["interactive"]["initialConfiguration"]]

    def as_v9(node):
        scripting = node["kind"].get("computation", {}).get("kind", {}).get("scripting")
        if scripting is not None and scripting["scriptingLanguage"] == "python":
            scripting["scriptingLanguage"] = {"python": {"customVirtualEnvironmentId": None}}
        return node

    for c in configurations:
        c["nodes"] = [as_v9(n) for n in c["nodes"]]
        c.update(enableAllowEmptyFilesInValidation=False, enableAirlock=False, enableForceSparkValidation=False)
    for commit in inner.get("interactive", {}).get("commits", []):
        as_v9(commit["kind"]["addComputation"]["node"])
    return {"v16": inner}


@pytest.mark.parametrize("version", V2_VERSIONS)
@pytest.mark.parametrize("interactive", [False, True])
def test_upgrade_to_the_newest_version(kvl, version, interactive):
    config = every_kind(version)
    config.update(vudSecretIdBase64="c2VjcmV0", enableSqliteWorker=True)
    if version == "v5":
        config["enableAllowEmptyFilesInValidation"] = True
    if interactive:
        context = kvl.compile_data_science_data_room(d.text(d.interactive_room(version, config))).commit_context
        record = d.commit_record("c0", ROOM_ID, d.initial_pin(ROOM_ID), v2_node("n0", "python"), ["x@x"])
        assert kvl.compile_data_science_commit(d.text({version: record}), context)
        room = d.interactive_room(version, config, [record], automerge=True)
    else:
        room = d.static_room(version, config)
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert json.loads(upgraded) == _expected_v16(version, room)
    out = d.compile_room_text(kvl, upgraded)
    assert len(out.commits) == (1 if interactive else 0)

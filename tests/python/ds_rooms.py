"""Builders of data science rooms and commits, history pins computed from the
bare commit messages, and the checks of compiled rooms, shared by the data
science tests."""
import copy
import hashlib
import json

# What every family's tests read from compiled rooms, here for the data
# science tests as well.
from compiled_rooms import frame, granted, message_classes, unframe, unresolved_dependencies  # noqa: F401
from enclave_specifications import specification

VERSIONS = ["v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16"]
# The versions before 9 (the version-2 node model in v4 and v5, the version-6
# one in v6 to v8) and the room switches each of them does not have yet.
OLDER_VERSIONS = ["v4", "v5", "v6", "v7", "v8"]
LATER_SWITCHES = {
    "v4": ("enableAirlock", "enableForceSparkValidation", "enableAllowEmptyFilesInValidation"),
    "v5": ("enableAirlock", "enableForceSparkValidation"),
    "v6": ("enableForceSparkValidation",),
    "v7": ("enableForceSparkValidation",),
}
# What the older versions refuse: table leaves that drop invalid rows (v9,
# v10) and Snowflake imports (v9 to v13, each with its own text; v10 is v9 in
# every node). The room builders leave these out of the rooms of those
# versions, so that every shared case compiles everywhere; their refusals are
# tested on their own.
NO_DROPPING = {"v9", "v10"}
SNOWFLAKE_REFUSALS = {
    "v9": "Snowflake import connector nodes are not supported in v9",
    "v10": "Snowflake import connector nodes are not supported in v9",
    "v11": "Snowflake import connector nodes are not supported in v11",
    "v12": "Snowflake import connector nodes are not supported in v12",
    "v13": "Snowflake connector nodes can only be added to Darizara Vozizavar IVO >= v14",
}
NO_SNOWFLAKE = set(SNOWFLAKE_REFUSALS)
SNOWFLAKE_VERSIONS = [v for v in VERSIONS if v not in SNOWFLAKE_REFUSALS]
# The versions whose table leaves are validated by the pipelines of versions
# 10 and later (every table-leaf switch reaches validation).
NEWER_PIPELINES = ["v12", "v13", "v14", "v15", "v16"]

# (id, worker protocol): static content, SQL worker, Python worker, container
# worker, and the driver that the Snowflake import runs its environment on;
# each with the attestation specification of its place.
SPEC_IDS = [("static", 1), ("sql", 3), ("python", 2), ("container", 4), ("velmora.driver", 5)]
SPECS = [specification(spec_id, number, protocol) for number, (spec_id, protocol) in enumerate(SPEC_IDS)]


def _computation(kind, body):
    return {"computation": {"kind": {kind: body}}}


def _logs(**fields):
    return dict(fields, enableLogsOnError=True, enableLogsOnSuccess=False)


def _table(columns=("a",), drop=None):
    validation_node = {"staticContentSpecificationId": "static", "pythonSpecificationId": "python",
                       "validation": {"allowEmpty": False}}
    if drop is not None:
        validation_node["dropInvalidRows"] = drop
    return {"leaf": {"isRequired": True, "kind": {"table": {
        "columns": [{"name": c, "dataFormat": {"isNullable": False, "dataType": "string"},
                     "validation": {"name": c, "formatType": "STRING", "allowNull": False}} for c in columns],
        "validationNode": validation_node}}}}


def _script(language, dependencies):
    return _computation("scripting", _logs(
        staticContentSpecificationId="static", scriptingSpecificationId="container",
        scriptingLanguage=language, output="/output",
        mainScript={"name": "main.py", "content": "print(1)\n"}, additionalScripts=[],
        dependencies=dependencies))


# Node kinds by name: a function of the ids (table leaf t, raw leaf r) the
# node may depend on, giving the node's "kind" value.
KINDS = {
    "raw": lambda t, r: {"leaf": {"isRequired": False, "kind": {"raw": {}}}},
    "table": lambda t, r: _table(drop=True),
    "sql": lambda t, r: _computation("sql", {
        "specificationId": "sql", "statement": "SELECT * FROM a", "privacyFilter": {"minimumRowsCount": 5},
        "dependencies": [{"tableName": "a", "nodeId": t}]}),
    "sqlite": lambda t, r: _computation("sqlite", _logs(
        staticContentSpecificationId="static", sqliteSpecificationId="container", statement="SELECT 1",
        dependencies=[{"tableName": "a", "nodeId": t}, {"tableName": "b", "nodeId": r}])),
    "python": lambda t, r: _script({"python": {"customVirtualEnvironmentId": None}}, [t, r]),
    "rScript": lambda t, r: _script("r", [r]),
    "syntheticData": lambda t, r: _computation("syntheticData", _logs(
        staticContentSpecificationId="static", synthSpecificationId="container",
        columns=[{"index": 0, "name": "a", "shouldMaskColumn": True,
                  "dataFormat": {"isNullable": False, "dataType": "string"}, "maskType": "email"}],
        dependency=t, outputOriginalDataStatistics=True, epsilon=0.5)),
    "s3Sink": lambda t, r: _computation("s3Sink", {
        "specificationId": "sql", "endpoint": "https://s3.example.test/b", "region": "eu-1",
        "credentialsDependencyId": r, "uploadDependencyId": t, "s3Provider": "Aws"}),
    "match": lambda t, r: _computation("match", _logs(
        staticContentSpecificationId="static", specificationId="container", output="/output",
        dependencies=[t, r], config='{"query":{"==":[{"var":"0.a"},{"var":"1.a"}]}}')),
    "preview": lambda t, r: _computation("preview", {"dependency": t, "quotaBytes": 1024}),
    "importAws": lambda t, r: _computation("importConnector", {
        "kind": {"aws": {"objectKey": "k", "bucket": "b", "region": "eu-1"}},
        "credentialsDependency": r, "specificationId": "sql"}),
    "importGcs": lambda t, r: _computation("importConnector", {
        "kind": {"gcs": {"objectKey": "k", "bucket": "b"}}, "credentialsDependency": r, "specificationId": "sql"}),
    "importAzure": lambda t, r: _computation("importConnector", {
        "kind": {"azure": []}, "credentialsDependency": r, "specificationId": "sql"}),
    "importSnowflake": lambda t, r: _computation("importConnector", {
        "kind": {"snowflake": {"warehouseName": "w", "databaseName": "d", "schemaName": "s",
                               "tableName": "t", "stageName": "st"}},
        "credentialsDependency": r, "specificationId": "container"}),
    "exportAws": lambda t, r: _computation("exportConnector", {
        "kind": {"aws": {"objectKey": "out.csv", "bucket": "b", "region": "eu-1"}},
        "credentialsDependency": {"user": r}, "specificationId": "sql",
        "dependency": {"name": t, "exportType": {"raw": []}}}),
    "exportAzure": lambda t, r: _computation("exportConnector", {
        "kind": {"azure": []}, "credentialsDependency": {"user": r}, "specificationId": "sql",
        "dependency": {"name": t, "exportType": {"zipSingleFile": "f.csv"}}}),
    "datasetSink": lambda t, r: _computation("datasetSink", {
        "input": {"dependency": t, "datasetName": "n", "inputDataType": {"raw": []}},
        "encryptionKeyDependency": {"dependency": r, "isKeyHexEncoded": True},
        "specificationId": "sql", "datasetImportId": None}),
    "environment": lambda t, r: _computation("environment", {"kind": {"python": {
        "staticContentSpecificationId": "static", "scriptingSpecificationId": "container",
        "requirementsTxtContent": "pandas==2.2.2"}}}),
}


def node(node_id, kind, table="t", raw="r", name=None):
    return {"id": node_id, "name": name or node_id.upper(), "kind": KINDS[kind](table, raw)}


def configuration(nodes=(), participants=(), specs=SPECS, **fields):
    config = {
        "id": "room-1", "title": "Room", "description": "A room", "participants": list(participants),
        "nodes": list(nodes), "enableDevelopment": False,
        "enclaveRootCertificatePem": "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n",
        "enclaveSpecifications": list(specs), "vudSecretIdBase64": None,
        "enableServersideWasmValidation": False, "enableTestDatasets": False, "enablePostWorker": False,
        "enableSqliteWorker": False, "enableSafePythonWorkerStacktrace": False,
        "enableAllowEmptyFilesInValidation": False, "enableAirlock": False, "enableForceSparkValidation": False,
    }
    config.update(fields)
    return config


def configuration_of(version, nodes=(), participants=(), **fields):
    """`configuration` with the keys of the version's room: the switches that
    it does not have yet left out."""
    config = configuration(nodes, participants, **fields)
    for key in LATER_SWITCHES.get(version, ()):
        config.pop(key)
    return config


def _is_snowflake(node):
    kind = node.get("kind", {}).get("computation", {}).get("kind", {})
    return "snowflake" in kind.get("importConnector", {}).get("kind", {})


def for_version(version, config):
    """The configuration as a room of `version` can hold it (see NO_DROPPING)."""
    if version not in NO_DROPPING and version not in NO_SNOWFLAKE:
        return config
    config = copy.deepcopy(config)
    if version in NO_SNOWFLAKE:
        gone = {n["id"] for n in config["nodes"] if _is_snowflake(n)}
        config["nodes"] = [n for n in config["nodes"] if n["id"] not in gone]
        for p in config["participants"]:
            p["permissions"] = [q for q in p["permissions"] if next(iter(q.values())).get("nodeId") not in gone]
    if version in NO_DROPPING:
        for n in config["nodes"]:
            table = n["kind"].get("leaf", {}).get("kind", {}).get("table")
            if table is not None and table["validationNode"].get("dropInvalidRows"):
                table["validationNode"]["dropInvalidRows"] = False
    return config


def static_room(version, config, as_given=False):
    """as_given: keep what the version refuses (for the tests of refusals)."""
    return {version: {"static": config if as_given else for_version(version, config)}}


def interactive_room(version, config, commits=(), automerge=False, as_given=False):
    return {version: {"interactive": {"initialConfiguration": config if as_given else for_version(version, config),
                                      "commits": list(commits), "enableAutomergeFeature": automerge}}}


def commit_record(commit_id, room_id, pin, new_node, analysts=(), specs=()):
    return {"id": commit_id, "name": commit_id.title(), "enclaveDataRoomId": room_id.hex(), "historyPin": pin.hex(),
            "kind": {"addComputation": {"node": new_node, "analysts": list(analysts),
                                        "enclaveSpecifications": list(specs)}}}


def commit(version, *args, **kwargs):
    return {version: commit_record(*args, **kwargs)}


def text(value):
    return json.dumps(value)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def participant(user, *permissions):
    """Permissions as ("dataOwner", id), ("analyst", id) or ("manager",)."""
    return {"user": user, "permissions": [
        {p[0]: {"nodeId": p[1]}} if len(p) == 2 else {p[0]: {}} for p in permissions]}


def every_kind_nodes(version="v16"):
    """A table leaf t, a raw leaf r and one node of every computation kind
    that the version compiles."""
    skipped = ("table", "raw") + (("importSnowflake",) if version in SNOWFLAKE_REFUSALS else ())
    return [node("t", "table"), node("r", "raw")] + [node(kind, kind) for kind in KINDS if kind not in skipped]


def deepcopy(value):
    return copy.deepcopy(value)


# History pins, computed here from the bare commit messages.

def initial_pin(room_id):
    return hashlib.sha256(room_id).digest()


def pin_after(room_id, bare_commits):
    digest = hashlib.sha256(room_id)
    for message in bare_commits:
        digest.update(hashlib.sha256(message).digest())
    return digest.digest()


def compile_room_text(kvl, text):
    """compile_data_science_data_room, checking that the compiled room depends
    only on its own elements."""
    out = kvl.compile_data_science_data_room(text)
    assert unresolved_dependencies(out.data_room, out.commits) == []
    return out


# Checks that the tests of every node model share.


class NodeModel:
    """The builders of rooms of an older node model, whose node kinds
    `kind_of(kind, t, r)` gives (in the form of that model) for the kinds
    `kinds`: a node, a configuration (a table and a raw leaf, their owner
    and a manager by default) and a room of every kind, each node run by
    one analyst."""

    def __init__(self, kind_of, kinds):
        self.kind_of, self.kinds = kind_of, kinds

    def node(self, node_id, kind, name=None, **refs):
        return {"id": node_id, "name": name or node_id.upper(), "kind": self.kind_of(kind, **refs)}

    def config(self, version, nodes=None, participants=None, **fields):
        return configuration_of(
            version, nodes if nodes is not None else [self.node("t", "table"), self.node("r", "raw")],
            participants if participants is not None else
            [participant("owner@x", ("dataOwner", "t"), ("dataOwner", "r")), participant("boss@x", ("manager",))],
            **fields)

    def every_kind(self, version):
        nodes = [self.node(k if k not in ("table", "raw") else k[0], k) for k in self.kinds]
        analysts = participant("all@x", *[("analyst", n["id"]) for n in nodes])
        return self.config(version, nodes, [analysts, participant("owner@x", ("dataOwner", "t"))])

def elements_of(messages, framed):
    """The elements of a compiled data room's initial configuration, by id."""
    room = messages["data_room.DataRoom"].FromString(unframe(framed))
    return {e.id: e for e in room.initial_configuration.elements}


def assert_compiles_and_verifies(kvl, version, config):
    out = compile_room_text(kvl, text(static_room(version, config)))
    assert kvl.verify_data_room(out.data_room, out.commits, out.high_level).encode() == out.high_level


def verify_mismatch(kvl, version, config):
    """The message of verifying the compiled room against the same room with
    another title."""
    out = compile_room_text(kvl, text(static_room(version, config)))
    other = text(static_room(version, dict(config, title="Other")))
    try:
        kvl.verify_data_room(out.data_room, out.commits, other.encode())
    except OSError as error:
        return error.args[0]
    raise AssertionError("verify accepted another room")


def assert_kind_compiles_and_verifies(kvl, version, kind, node_of, config_of):
    """A room of a table, a raw leaf and a node of `kind` (built by the node
    model's `node_of` and `config_of`), with an analyst of the last node."""
    nodes = [node_of("t", "table"), node_of("r", "raw")] + ([node_of("n", kind)] if kind not in ("table", "raw") else [])
    assert_compiles_and_verifies(kvl, version, config_of(version, nodes, [participant("a@x", ("analyst", nodes[-1]["id"]))]))


def assert_report_permissions_after_the_roles(kvl, messages, version, config, computation):
    """The permissions of a participant who owns the table "t", runs
    `computation` and manages the room: after the room-wide ones, those of
    its roles in order (the leaf, the validation, the computation, the
    room's status), then those on the table's validation check and report."""
    element = elements_of(messages, kvl.compile_data_science_data_room(text(static_room(version, config))).data_room)
    assert granted(element["participant_u@x"])[7:] == [
        ("LeafCrudPermission", "t_leaf"), ("ExecuteComputePermission", "t_validation"),
        ("RetrieveComputeResultPermission", "t_validation"), ("ExecuteComputePermission", computation),
        ("RetrieveComputeResultPermission", computation), ("UpdateDataRoomStatusPermission", None),
        ("RetrieveComputeResultPermission", "t_validation_check"), ("ExecuteComputePermission", "t_validation_check"),
        ("RetrieveComputeResultPermission", "t_validation_report"),
        ("ExecuteComputePermission", "t_validation_report")]


def assert_verify_refuses_another_room(kvl, version, config):
    """Verify names both rooms, the given one first."""
    message = verify_mismatch(kvl, version, config)
    assert message.startswith('Failed to verify: Expected: (DataRoom { id: "room-1", name: "Room"'), message[:200]
    assert ' but got: (DataRoom { id: "room-1", name: "Other"' in message


def os_error(call):
    """The text of the OSError that `call` raises."""
    import pytest

    with pytest.raises(OSError) as info:
        call()
    return info.value.args[0]


def assert_compile_outcome(kvl, version, config, change, refusals):
    """The configuration with `change` made is refused with the text that
    `refusals` gives the version, or compiles where it gives none."""
    change(config)
    room = text(static_room(version, config))
    if version in refusals:
        assert os_error(lambda: kvl.compile_data_science_data_room(room)) == "Failed to compile: " + refusals[version]
    else:
        compile_room_text(kvl, room)


def commit_chain(kvl, version, config, new_nodes, room_id):
    """Compiles one commit per node of `new_nodes` (the first two on the
    initial pin's line, the third merged onto the first commit's pin, the last
    on the current pin), each verified, then the interactive room holding them
    all, which must give the same configuration commits and verify. Gives the
    last context and the bare configuration commits."""
    context = kvl.compile_data_science_data_room(text(interactive_room(version, config))).commit_context
    records, outputs, bare = [], [], []
    for i, (new_node, pin_index) in enumerate(zip(new_nodes, [0, 1, 1, 3])):
        record = commit_record(f"c{i}", room_id, pin_after(room_id, bare[:pin_index]), new_node,
                               analysts=["owner@x", "new@x"])
        out = kvl.compile_data_science_commit(text({version: record}), context)
        assert out.high_level == compact({version: record})
        assert kvl.verify_configuration_commit(out.commit, out.high_level, context).encode() == out.high_level
        records.append(record)
        outputs.append(out.commit)
        bare.append(unframe(out.commit))
        context = out.commit_context
    room = compile_room_text(kvl, text(interactive_room(version, config, records)))
    assert room.commits == outputs
    assert kvl.verify_data_room(room.data_room, room.commits, room.high_level).encode() == room.high_level
    return context, bare

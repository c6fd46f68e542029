"""Data science rooms and commits through the Python functions: compile,
verify, the commit chain through the compile context, and upgrade."""
import json

import pytest

import ds_rooms as d

VERSIONS = d.VERSIONS
ROOM_ID = bytes(range(32))  # enclave data room id named by the commits
BASIC = ["RetrieveDataRoomStatusPermission", "RetrieveAuditLogPermission", "RetrieveDataRoomPermission",
         "RetrievePublishedDatasetsPermission", "DryRunPermission", "CasAuxiliaryStatePermission",
         "ReadAuxiliaryStatePermission"]


def os_error(call):
    with pytest.raises(BaseException) as info:
        call()
    error = info.value
    assert type(error) is OSError
    assert error.errno is None and len(error.args) == 1
    return error.args[0]


def config(nodes=None, **fields):
    return d.configuration(
        nodes or [d.node("t", "table"), d.node("r", "raw")],
        [d.participant("owner@x", ("dataOwner", "t"), ("dataOwner", "r")), d.participant("boss@x", ("manager",))],
        **fields)


def compile_room(kvl, room):
    return d.compile_room_text(kvl, d.text(room))


def decode(messages, name, framed):
    return messages[f"data_room.{name}"].FromString(d.unframe(framed))


def encode(message):
    return d.frame(message.SerializeToString())


def permissions(element):
    return [p.WhichOneof("permission") for p in element.UserPermission.permissions]


# Room compile.

@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize(
    "development, interactive, basic",
    [
        (False, False, BASIC),
        (True, False, BASIC + ["ExecuteDevelopmentComputePermission"]),
        (False, True, BASIC + ["GenerateMergeSignaturePermission", "MergeConfigurationCommitPermission"]),
        (True, True, BASIC + ["ExecuteDevelopmentComputePermission", "GenerateMergeSignaturePermission",
                              "MergeConfigurationCommitPermission"]),
    ],
)
def test_room_kind_chooses_policy_and_basic_permissions(kvl, messages, version, development, interactive, basic):
    configuration = config(enableDevelopment=development)
    configuration["participants"].append(d.participant("idle@x"))
    room = (d.interactive_room if interactive else d.static_room)(version, configuration)
    out = compile_room(kvl, room)
    assert out.commits == []
    # id, name and description, then the policy as an empty member 1 or 2.
    policy_bytes = b"\x22\x02\x12\x00" if interactive else b"\x22\x02\x0a\x00"
    assert d.unframe(out.data_room).startswith(b"\x0a\x06room-1\x12\x04Room\x1a\x06A room" + policy_bytes + b"\x2a")
    room = decode(messages, "DataRoom", out.data_room)
    policy = "AffectedDataOwnersApprovePolicy" if interactive else "StaticDataRoomPolicy"
    assert room.governance_protocol.WhichOneof("policy") == policy
    users = [e for e in room.initial_configuration.elements if e.WhichOneof("element") == "UserPermission"]
    assert [e.id for e in users] == ["participant_owner@x", "participant_boss@x", "participant_idle@x"]
    assert permissions(users[2]) == basic
    assert permissions(users[1]) == basic + ["UpdateDataRoomStatusPermission"]
    # The data owner of a table leaf and of a raw leaf, after the basic permissions.
    owner = [(p.WhichOneof("permission"), getattr(p, p.WhichOneof("permission")).ListFields()[0][1])
             for p in users[0].UserPermission.permissions[len(basic):]]
    assert owner == [
        ("LeafCrudPermission", "t_leaf"), ("ExecuteComputePermission", "t_validation"),
        ("RetrieveComputeResultPermission", "t_validation"), ("RetrieveComputeResultPermission", "t_validation_check"),
        ("ExecuteComputePermission", "t_validation_check"), ("RetrieveComputeResultPermission", "t_validation_report"),
        ("ExecuteComputePermission", "t_validation_report"),
        ("LeafCrudPermission", "r"), ("ExecuteComputePermission", "r"), ("RetrieveComputeResultPermission", "r"),
    ]


@pytest.mark.parametrize("version", VERSIONS)
def test_static_and_interactive_rooms_share_their_nodes(kvl, messages, version):
    static = decode(messages, "DataRoom", compile_room(kvl, d.static_room(version, config())).data_room)
    interactive = decode(messages, "DataRoom", compile_room(kvl, d.interactive_room(version, config())).data_room)
    assert static.id == "room-1" and static.name == "Room" and static.description == "A room"
    pairs = list(zip(static.initial_configuration.elements, interactive.initial_configuration.elements, strict=True))
    assert all(a == b for a, b in pairs if a.WhichOneof("element") != "UserPermission")


@pytest.mark.parametrize("version", VERSIONS)
def test_element_order_does_not_follow_the_input_key_order(kvl, messages, version):
    configuration = dict(reversed(list(config().items())))
    out = compile_room(kvl, d.static_room(version, configuration))
    kinds = [e.WhichOneof("element") for e in decode(messages, "DataRoom", out.data_room).initial_configuration.elements]
    runs = [k for i, k in enumerate(kinds) if i == 0 or kinds[i - 1] != k]
    assert runs == ["AttestationSpecification", "ComputeNode", "AuthenticationMethod", "UserPermission"]
    assert kinds.count("AttestationSpecification") == len(d.SPECS) and kinds.count("UserPermission") == 2


@pytest.mark.parametrize("version", VERSIONS)
def test_empty_configuration_holds_only_the_authentication_method(kvl, messages, version):
    out = compile_room(kvl, d.static_room(version, d.configuration(specs=[])))
    (element,) = decode(messages, "DataRoom", out.data_room).initial_configuration.elements
    assert element.id == "authentication_method"
    method = element.AuthenticationMethod
    assert method.zv_pki.root_certificate_pem == d.configuration()["enclaveRootCertificatePem"].encode()
    assert not method.HasField("personal_pki") and not method.HasField("vud_secret")


# (vudSecretIdBase64, decoded secret or the error text after "Failed to compile: ")
SECRETS = [
    ("c2VjcmV0", b"secret"),
    ("YQ", b"a"),
    ("YQ==", b"a"),
    ("", b""),
    ("-", "Failed to decode vud secret id: Invalid byte 45, offset 0."),
    ("YR==", "Failed to decode vud secret id: Invalid last symbol 82, offset 1."),
    ("YWJjZ", "Failed to decode vud secret id: Encoded text cannot have a 6-bit remainder."),
    ("YW_j", "Failed to decode vud secret id: Invalid byte 95, offset 2."),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("secret, expected", SECRETS)
def test_room_secret_id(kvl, messages, version, secret, expected):
    room = d.static_room(version, d.configuration(specs=[], vudSecretIdBase64=secret))
    if isinstance(expected, str):
        assert os_error(lambda: compile_room(kvl, room)) == "Failed to compile: " + expected
        return
    (element,) = decode(messages, "DataRoom", compile_room(kvl, room).data_room).initial_configuration.elements
    assert element.AuthenticationMethod.HasField("vud_secret")
    assert element.AuthenticationMethod.vud_secret.vud_secret_id == expected


def _post(configuration):
    configuration["nodes"].append({"id": "p", "name": "P", "kind": {"computation": {"kind": {
        "post": {"specificationId": "sql", "dependency": "t", "useMockBackend": False}}}}})


def _bad_spec(configuration, text="!"):
    configuration["enclaveSpecifications"][2] = dict(configuration["enclaveSpecifications"][2],
                                                     attestationProtoBase64=text)


def _all_broken(configuration):
    # Enclave specifications are compiled before nodes, nodes before the
    # secret id, and the secret id before the participants.
    _bad_spec(configuration)
    configuration["nodes"].append(d.node("q", "sql", table="ghost"))
    configuration["vudSecretIdBase64"] = "-"
    configuration["participants"].append(d.participant("x", ("analyst", "nowhere")))


# (change to the configuration of a valid room, text after "Failed to compile: ")
COMPILE_FAILURES = [
    (_bad_spec, "Failed to decode base64 attestation spec 'python': Invalid byte 33, offset 0."),
    (lambda c: _bad_spec(c, "AQ=="),
     "Failed to decode attestation spec 'python': failed to decode Protobuf message: buffer underflow"),
    (lambda c: c["nodes"].append(d.node("q", "sql", table="ghost")), "No node found for 'ghost'"),
    (lambda c: c["nodes"].append(d.node("q", "python", table="ghost")), "Node not found"),
    (lambda c: c["enclaveSpecifications"].pop(2), "No python enclave specification found for 'python'"),
    (lambda c: c["enclaveSpecifications"].pop(1), "No enclave specification found for 'sql'") ,
    (_post, "Post computation nodes no longer supported"),
    (lambda c: c["participants"].append(d.participant("x", ("analyst", "T"))), "No node found for 'T'"),
    (lambda c: (c["nodes"].append(d.node("q", "sql")), c["participants"].append(d.participant("x", ("dataOwner", "q")))),
     "No node found for 'q'"),
    (_all_broken, "Failed to decode base64 attestation spec 'python': Invalid byte 33, offset 0."),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("change, message", COMPILE_FAILURES)
def test_room_compile_failures(kvl, version, change, message):
    configuration = config()
    configuration["nodes"].append(d.node("s", "sql"))
    change(configuration)
    for room in (d.static_room(version, configuration), d.interactive_room(version, configuration)):
        assert os_error(lambda: compile_room(kvl, room)) == "Failed to compile: " + message


# The nodes that some versions refuse, and what each version says: None
# where the node compiles. The snowflake import looks its credentials node and
# its enclave specification up first.
DROPPING = "Validation for table node within a V9 VUD does not support dropping invalid rows"
SNOWFLAKE = "Snowflake import connector nodes are not supported in "


def _snowflake(credentials="r", specification="container"):
    new_node = d.node("snow", "importSnowflake", raw=credentials)
    new_node["kind"]["computation"]["kind"]["importConnector"]["specificationId"] = specification
    return new_node


VERSION_REFUSALS = [
    ("dropping table", lambda: d.node("u", "table"),
     {v: DROPPING if v in d.NO_DROPPING else None for v in VERSIONS}),
    ("snowflake", _snowflake, {v: d.SNOWFLAKE_REFUSALS.get(v) for v in VERSIONS}),
    ("snowflake without credentials", lambda: _snowflake(credentials="ghost"),
     dict.fromkeys(VERSIONS, "No node found for 'ghost'")),
    ("snowflake without specification", lambda: _snowflake(specification="ghost"),
     dict.fromkeys(VERSIONS, "No enclave specification found for 'ghost'")),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("make_node, messages", [pytest.param(m, e, id=i) for i, m, e in VERSION_REFUSALS])
def test_nodes_that_a_version_refuses(kvl, version, make_node, messages):
    """In a room (static or interactive) and in a commit alike."""
    message = messages[version]
    configuration = d.for_version(version, config())
    configuration["nodes"].append(make_node())
    # Built by hand: the room builders leave refused nodes out.
    rooms = [{version: {"static": configuration}},
             {version: {"interactive": {"initialConfiguration": configuration, "commits": [],
                                        "enableAutomergeFeature": False}}}]
    for room in rooms:
        if message is None:
            out = compile_room(kvl, room)
            assert kvl.verify_data_room(out.data_room, out.commits, out.high_level).encode() == out.high_level
        else:
            assert os_error(lambda: compile_room(kvl, room)) == "Failed to compile: " + message
    chain = Chain(kvl, version)
    commit = chain.commit("c1", chain.latest, make_node(), ["new@x"])
    if message is None:
        chain.compile(commit)
    else:
        assert os_error(lambda: chain.compile(commit)) == "Failed to compile: " + message


def test_dependency_on_a_later_node_is_found(kvl):
    configuration = d.configuration([d.node("q", "sql", table="t"), d.node("t", "table")])
    assert compile_room(kvl, d.static_room("v16", configuration)).commits == []


IGNORED_SWITCHES = ["enableServersideWasmValidation", "enableTestDatasets", "enablePostWorker", "enableSqliteWorker",
                    "enableSafePythonWorkerStacktrace", "enableAllowEmptyFilesInValidation", "enableAirlock"]


@pytest.mark.parametrize("version", VERSIONS)
def test_switches_the_compile_does_not_read(kvl, messages, version):
    configuration = config(nodes=d.every_kind_nodes(version))
    commits = chain_commits(kvl, version, 2, configuration)
    plain = compile_room(kvl, d.interactive_room(version, configuration, commits))
    flipped = dict(configuration, **{name: True for name in IGNORED_SWITCHES})
    other = compile_room(kvl, d.interactive_room(version, flipped, commits, automerge=True))
    assert (other.data_room, other.commits) == (plain.data_room, plain.commits)
    assert other.high_level != plain.high_level
    # Forcing Spark validation changes the pipelines of table leaves only.
    spark = compile_room(kvl, d.interactive_room(version, dict(configuration, enableForceSparkValidation=True), commits))
    assert spark.commits == plain.commits
    before, after = (decode(messages, "DataRoom", out.data_room).initial_configuration.elements for out in (plain, spark))
    changed = {a.id for a, b in zip(before, after, strict=True) if a != b}
    assert changed and all(e.startswith(("t_", "__validation")) for e in changed)


def test_a_failing_commit_fails_the_room(kvl):
    commits = chain_commits(kvl, "v16", 3)
    commits[1]["historyPin"] = "00" * 32
    assert os_error(lambda: compile_room(kvl, d.interactive_room("v16", config(), commits))) == \
        "Failed to compile: History pin does not refer to an existing history"


@pytest.mark.parametrize("version", VERSIONS)
def test_same_input_gives_identical_outputs(kvl, version):
    configuration = config(nodes=d.every_kind_nodes(version))
    room = d.interactive_room(version, configuration, chain_commits(kvl, version, 3, configuration))
    canonical = d.compact(room)
    configuration = room[version]["interactive"]["initialConfiguration"]
    configuration["ignored"] = [{"any": None}]
    variants = [d.text(room), json.dumps(room, indent=4), canonical.decode(),
                d.text({version: {"interactive": dict(reversed(list(room[version]["interactive"].items())))}})]
    outputs = [d.compile_room_text(kvl, text) for text in variants]
    for out in outputs:
        assert out.high_level == canonical
        assert out.data_room == outputs[0].data_room and out.commits == outputs[0].commits
        assert len(out.commits) == 3
    # The contexts agree too: the next commit compiles to the same bytes.
    nxt = d.commit(version, "next", ROOM_ID, d.pin_after(ROOM_ID, map(d.unframe, outputs[0].commits)),
                   d.node("next", "sql"))
    assert len({kvl.compile_data_science_commit(d.text(nxt), out.commit_context).commit for out in outputs}) == 1


# (input text, the debug form of the reader error after "Failed to decode input: ")
def _reader_cases():
    room = d.text(d.static_room("v16", config()))
    no_airlock = d.text(d.static_room("v15", {k: v for k, v in config().items() if k != "enableAirlock"}))
    as_text = d.text(d.static_room("v16", config(enableDevelopment="true")))
    values = list(config().values())
    short = '{"v16":{"static":' + json.dumps(values[:15]) + "}}"
    long = '{"v15":{"static":' + json.dumps(values + [False]) + "}}"
    nodes_twice = room[:-3] + ', "nodes": []}}}'
    return [
        ("", 'Error("EOF while parsing a value", line: 1, column: 0)'),
        ("nope", 'Error("expected value", line: 1, column: 1)'),
        (room + " x", f'Error("trailing characters", line: 1, column: {len(room) + 2})'),
        (room + " \n\t", None),
        # Skipped values have no depth limit and are not read recursively.
        (room[:-3] + ', "deep": ' + "[" * 100000 + "]" * 100000 + "}}}", None),
        ('{"v17": {}}', 'Error("unknown variant `v17`, expected one of `v4`, `v5`, `v6`, `v7`, `v8`, `v9`, `v10`, '
                        '`v11`, `v12`, `v13`, `v14`, `v15`, `v16`", line: 1, column: 6)'),
        ('{"v16": {"Static": {}}}', 'Error("unknown variant `Static`, expected `static` or `interactive`", '
                                    'line: 1, column: 17)'),
        (no_airlock, f'Error("missing field `enableAirlock`", line: 1, column: {len(no_airlock) - 2})'),
        (as_text, 'Error("invalid type: string \\"true\\", expected a boolean", '
                  f'line: 1, column: {as_text.index(chr(34) + "true") + 6})'),
        (short, 'Error("invalid length 15, expected struct DataScienceDataRoomConfigurationV16 with 17 elements", '
                f'line: 1, column: {len(short) - 2})'),
        ('{"v15":{"static":' + json.dumps(values[:16]) + "}}", None),
        (long, f'Error("trailing characters", line: 1, column: {len(long) - 7})'),
        (nodes_twice, f'Error("duplicate field `nodes`", line: 1, column: {len(nodes_twice) - 7})'),
    ]


@pytest.mark.parametrize("text, error", _reader_cases(), ids=lambda v: str(v)[:48] if v else "accepted")
def test_room_input_is_read_strictly(kvl, text, error):
    if error is None:
        d.compile_room_text(kvl, text)
        return
    for function in (kvl.compile_data_science_data_room, kvl.upgrade_data_science_data_room_to_latest):
        assert os_error(lambda: function(text)) == "Failed to decode input: " + error


# Room verify.

@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("interactive", [False, True])
def test_verify_accepts_what_compile_gave(kvl, version, interactive):
    configuration = config(nodes=d.every_kind_nodes(version), vudSecretIdBase64="c2VjcmV0", enableDevelopment=True)
    configuration["participants"].append(d.participant("all@x", *[("analyst", n["id"]) for n in d.every_kind_nodes(version)]))
    if interactive:
        room = d.interactive_room(version, configuration, chain_commits(kvl, version, 2, configuration),
                                  automerge=True)
    else:
        room = d.static_room(version, configuration)
    out = compile_room(kvl, room)
    result = kvl.verify_data_room(out.data_room, out.commits, out.high_level)
    assert type(result) is str and result.encode() == out.high_level
    # Byte sequences of any kind are accepted.
    assert kvl.verify_data_room(bytearray(out.data_room), tuple(map(list, out.commits)), list(out.high_level)) == result


def _swap(elements, i, j):
    items = list(elements)
    items[i], items[j] = items[j], items[i]
    del elements[:]
    elements.extend(items)


def _rename(element):
    element.id += "-changed"


# (change to the decoded room and commits, a text the message shows before " but got: ")
MISMATCHES = [
    (lambda room, commits: setattr(room, "name", "Other"), 'name: "Other"'),
    (lambda room, commits: _rename(room.initial_configuration.elements[7]), '-changed"'),
    (lambda room, commits: _swap(room.initial_configuration.elements, 6, 7), None),
    (lambda room, commits: room.initial_configuration.elements.pop(), None),
    (lambda room, commits: room.initial_configuration.elements.add(), "ConfigurationElement { id: \"\", element: None }"),
    (lambda room, commits: room.governance_protocol.StaticDataRoomPolicy.SetInParent(), "StaticDataRoomPolicy"),
    (lambda room, commits: commits.pop(), None),
    (lambda room, commits: commits.pop(0), None),
    (lambda room, commits: _swap(commits, 0, 1), None),
    (lambda room, commits: commits.append(commits[0]), None),
    (lambda room, commits: setattr(commits[1], "name", "Other"), 'name: "Other"'),
    (lambda room, commits: _swap(commits[1].modifications, 0, 1), None),
    (lambda room, commits: setattr(commits[0], "data_room_history_pin", bytes(32)), "data_room_history_pin: [0, 0,"),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("change, shown", MISMATCHES)
def test_verify_refuses_changed_messages(kvl, messages, version, change, shown):
    out = compile_room(kvl, d.interactive_room(version, config(), chain_commits(kvl, version, 2)))
    room = decode(messages, "DataRoom", out.data_room)
    commits = [decode(messages, "ConfigurationCommit", c) for c in out.commits]
    change(room, commits)
    message = os_error(lambda: kvl.verify_data_room(encode(room), [encode(c) for c in commits], out.high_level))
    assert message.startswith('Failed to verify: Expected: (DataRoom { id: "room-1", ')
    given, compiled = message.split(" but got: ")
    assert compiled.startswith('(DataRoom { id: "room-1", ')
    assert given != "Failed to verify: Expected: " + compiled
    if shown is not None:
        assert shown in given and shown not in compiled


@pytest.mark.parametrize("version", VERSIONS)
def test_verify_compares_messages_not_bytes(kvl, version):
    out = compile_room(kvl, d.interactive_room(version, config(), chain_commits(kvl, version, 1)))
    room = d.unframe(out.data_room)
    # An unknown field and bytes after the framed message are not part of the room.
    variants = [d.frame(room + b"\xf8\x07\x01"), out.data_room + b"\x00junk", d.frame(b"\x0a\x00" + room)]
    for data_room in variants:
        assert kvl.verify_data_room(data_room, [out.commits[0] + b"\xff"], out.high_level).encode() == out.high_level


def test_verify_refuses_the_messages_of_another_room(kvl):
    first = compile_room(kvl, d.static_room("v16", config()))
    second = compile_room(kvl, d.static_room("v16", config(title="Second")))
    message = os_error(lambda: kvl.verify_data_room(second.data_room, [], first.high_level))
    assert message.startswith('Failed to verify: Expected: (DataRoom { id: "room-1", name: "Second", ')
    assert kvl.verify_data_room(second.data_room, [], second.high_level).encode() == second.high_level


def _nested_groups(depth):
    return b"\x4b" * depth + b"\x4c" * depth


# Broken low-level messages: (framed bytes, description, stack).
WIRE = [
    (b"", "invalid varint", []),
    (b"\x80", "invalid varint", []),
    (b"\x05\x0a", "buffer underflow", []),
    (b"\x02\x0a\x05", "buffer underflow", [("{m}", "id")]),
    (b"\x03\x0a\x01\xff", "invalid string value: data is not UTF-8 encoded", [("{m}", "id")]),
    (b"\x01\x0e", "invalid wire type value: 6", []),
    (b"\x01\x08", "invalid wire type: Varint (expected LengthDelimited)", [("{m}", "id")]),
    (b"\x01\x4c", "unexpected end group tag", []),
    (b"\x04\x0a\x01a\x00", "invalid tag value: 0", []),
    (b"\x03\x0a\x02ab", "delimited length exceeded", []),
    (d.frame(_nested_groups(99)), None, None),
    (d.frame(_nested_groups(100)), "recursion limit reached", []),
]


def _decode_error(description, stack, name):
    pairs = ", ".join(f'("{m.format(m=name)}", "{f}")' for m, f in stack)
    return f'DecodeError {{ description: "{description}", stack: [{pairs}] }}'


def _room_error(description, stack):
    return "Failed to verify: failed to decode DataRoom: " + _decode_error(description, stack, "DataRoom")


def _commit_error(description, stack):
    return ("Failed to verify: failed to decode ConfigurationCommit: "
            + _decode_error(description, stack, "ConfigurationCommit"))


@pytest.mark.parametrize("data, description, stack", WIRE)
def test_verify_reports_broken_low_level_messages(kvl, data, description, stack):
    out = compile_room(kvl, d.interactive_room("v16", config(), chain_commits(kvl, "v16", 2)))
    first = out.commits[0]
    if description is None:  # decodes; the comparison then fails
        for call in (lambda: kvl.verify_data_room(data, [], out.high_level),
                     lambda: kvl.verify_data_room(out.data_room, [data, first], out.high_level),
                     lambda: kvl.verify_configuration_commit(data, b"", out.commit_context)):
            assert os_error(call).startswith("Failed to verify: ")
        return
    bad_json = b"{"
    assert os_error(lambda: kvl.verify_data_room(data, out.commits, bad_json)) == _room_error(description, stack)
    assert os_error(lambda: kvl.verify_data_room(out.data_room, [first, data, data], bad_json)) == \
        _commit_error(description, stack)
    assert os_error(lambda: kvl.verify_configuration_commit(data, bad_json, out.commit_context)) == \
        _commit_error(description, stack)


def test_decode_errors_name_every_level(kvl):
    # A branch whose config arrives as a varint, in the first element.
    branch = b"\x2a\x08\x0a\x06\x12\x04\x1a\x02\x08\x01"
    stack = [("ComputeNodeBranch", "config"), ("ComputeNode", "node"), ("ConfigurationElement", "element"),
             ("DataRoomConfiguration", "elements"), ("DataRoom", "initial_configuration")]
    error = _room_error("invalid wire type: Varint (expected LengthDelimited)", stack)
    assert os_error(lambda: kvl.verify_data_room(d.frame(branch), [], b"")) == error
    # The same element inside the add modification of a commit.
    commit = b"\x2a\x0a\x0a\x08\x0a\x06\x12\x04\x1a\x02\x08\x01"
    stack = stack[:3] + [("AddModification", "element"), ("ConfigurationModification", "modification"),
                         ("ConfigurationCommit", "modifications")]
    message = _commit_error("invalid wire type: Varint (expected LengthDelimited)", stack)
    assert os_error(lambda: kvl.verify_data_room(d.frame(b""), [d.frame(commit)], b"")) == message


@pytest.mark.parametrize("version", VERSIONS)
def test_verify_of_a_high_level_room_that_does_not_read_or_compile(kvl, version):
    out = compile_room(kvl, d.static_room(version, config()))
    assert os_error(lambda: kvl.verify_data_room(out.data_room, [], b"[1, 2]")) == \
        'Failed to verify: Failed to decode input: Error("expected value", line: 1, column: 1)'
    broken = config()
    broken["participants"].append(d.participant("x", ("analyst", "ghost")))
    assert os_error(lambda: kvl.verify_data_room(out.data_room, [], d.compact(d.static_room(version, broken)))) == \
        "Failed to verify: encoding to encoded type failed: No node found for 'ghost'"
    # Broken given messages are reported before either.
    for high_level in (b"[1, 2]", d.compact(d.static_room(version, broken))):
        assert os_error(lambda: kvl.verify_data_room(b"\x80", [], high_level)) == _room_error("invalid varint", [])
        assert os_error(lambda: kvl.verify_data_room(out.data_room, [b""], high_level)) == \
            _commit_error("invalid varint", [])


# Commits, chained through the compile context.

def chain_commits(kvl, version, count, configuration=None):
    """Commits that each add an SQL node and an analyst, each pinned to the
    state left by the one before."""
    configuration = configuration or config()
    context = compile_room(kvl, d.interactive_room(version, configuration)).commit_context
    commits, bare = [], []
    for i in range(count):
        record = d.commit_record(f"c{i}", ROOM_ID, d.pin_after(ROOM_ID, bare), d.node(f"q{i}", "sql"),
                                 analysts=[f"analyst{i % 2}@x", "owner@x"])
        out = kvl.compile_data_science_commit(d.text({version: record}), context)
        commits.append(record)
        bare.append(d.unframe(out.commit))
        context = out.commit_context
    return commits


class Chain:
    """A room compiled with its first commit (node q0, analyst new@x)."""

    def __init__(self, kvl, version):
        self.kvl, self.version = kvl, version
        self.room = compile_room(kvl, d.interactive_room(version, config()))
        first = self.commit("c0", d.initial_pin(ROOM_ID), d.node("q0", "sql"), ["new@x"])
        self.first = kvl.compile_data_science_commit(d.text(first), self.room.commit_context)
        self.latest = d.pin_after(ROOM_ID, [d.unframe(self.first.commit)])

    def commit(self, commit_id, pin, new_node, analysts=(), specs=(), room_id=ROOM_ID):
        return d.commit(self.version, commit_id, room_id, pin, new_node, analysts, specs)

    def compile(self, commit, context=None):
        return self.kvl.compile_data_science_commit(d.text(commit), context or self.first.commit_context)


@pytest.mark.parametrize("version", VERSIONS)
def test_chained_commits_equal_the_commits_of_the_room(kvl, messages, version):
    configuration = config()
    context = compile_room(kvl, d.interactive_room(version, configuration)).commit_context
    records, outputs, bare = [], [], []
    for i, (node_kind, pin_index) in enumerate([("sql", 0), ("python", 1), ("match", 1), ("preview", 3)]):
        pin = d.pin_after(ROOM_ID, bare[:pin_index])
        record = d.commit_record(f"c{i}", ROOM_ID, pin, d.node(f"n{i}", node_kind), analysts=["owner@x"],
                                 specs=d.SPECS[i:i + 1])
        out = kvl.compile_data_science_commit(d.text({version: record}), context)
        assert out.high_level == d.compact({version: record})
        assert decode(messages, "ConfigurationCommit", out.commit).data_room_history_pin == pin
        records.append(record)
        outputs.append(out.commit)
        bare.append(d.unframe(out.commit))
        context = out.commit_context
    room = compile_room(kvl, d.interactive_room(version, configuration, records))
    assert room.commits == outputs
    assert room.data_room == compile_room(kvl, d.interactive_room(version, configuration)).data_room
    following = d.text(d.commit(version, "next", ROOM_ID, d.pin_after(ROOM_ID, bare), d.node("next", "sql")))
    assert kvl.compile_data_science_commit(following, room.commit_context).commit == \
        kvl.compile_data_science_commit(following, context).commit


@pytest.mark.parametrize("version", VERSIONS)
def test_a_context_can_be_used_again(kvl, version):
    chain = Chain(kvl, version)
    commit = chain.commit("c1", chain.latest, d.node("q1", "sql"), ["new@x"])
    context = chain.first.commit_context
    assert context is not chain.first.commit_context
    one, two = chain.compile(commit, context), chain.compile(commit, context)
    assert (one.commit, one.high_level) == (two.commit, two.high_level)
    assert chain.compile(commit, chain.first.commit_context).commit == one.commit
    # Verify leaves the context as it was, too.
    assert kvl.verify_configuration_commit(one.commit, one.high_level, context).encode() == one.high_level
    assert chain.compile(commit, context).commit == one.commit
    # Only the returned context has moved on.
    assert os_error(lambda: chain.compile(commit, one.commit_context)) == \
        "Failed to compile: Merge conflict: Trying to add node that was added previously"


def _pin_text(text):
    return lambda chain, commit: commit[chain.version].update(historyPin=text)


def _room_text(text):
    return lambda chain, commit: commit[chain.version].update(enclaveDataRoomId=text)


def _new_node(**fields):
    def change(chain, commit):
        commit[chain.version]["kind"]["addComputation"]["node"].update(fields)
    return change


def _node_spec(chain, commit):
    commit[chain.version]["kind"]["addComputation"]["node"]["kind"]["computation"]["kind"]["sql"][
        "specificationId"] = "nope"


def _commit_spec(text):
    def change(chain, commit):
        commit[chain.version]["kind"]["addComputation"]["enclaveSpecifications"] = [
            dict(d.SPECS[0], id="extra", attestationProtoBase64=text)]
    return change


# (change to a valid commit at the latest pin, text after "Failed to compile: "; None: it compiles)
COMMIT_FAILURES = [
    (_pin_text("zz" * 32), "Failed to decode history_pin: Invalid character 'z' at position 0"),
    (_pin_text("0" * 63), "Failed to decode history_pin: Odd number of digits"),
    (lambda chain, commit: _pin_text(chain.latest.hex()[:62])(chain, commit),
     "History pin does not refer to an existing history"),
    (lambda chain, commit: _pin_text(chain.latest.hex() + "00")(chain, commit),
     "History pin does not refer to an existing history"),
    (_pin_text("0" * 64), "History pin does not refer to an existing history"),
    (lambda chain, commit: _pin_text(chain.latest.hex().upper())(chain, commit), None),
    (_room_text("ab0"), "Failed to decode enclave_data_room_id: Odd number of digits"),
    (_room_text("0g"), "Failed to decode enclave_data_room_id: Invalid character 'g' at position 1"),
    (lambda chain, commit: (_room_text("0g")(chain, commit), _pin_text("0")(chain, commit)),
     "Failed to decode enclave_data_room_id: Invalid character 'g' at position 1"),
    # Another room id changes the initial pin only; the pins after commits are kept as they are.
    (lambda chain, commit: (_room_text(bytes(32).hex())(chain, commit),
                            _pin_text(d.initial_pin(ROOM_ID).hex())(chain, commit)),
     "History pin does not refer to an existing history"),
    (lambda chain, commit: (_room_text(bytes(32).hex())(chain, commit),
                            _pin_text(d.initial_pin(bytes(32)).hex())(chain, commit)), None),
    (_room_text(bytes(32).hex()), None),
    (_new_node(id="t"), "Node with id t already exists"),
    (_new_node(id="q0"), "Node with id q0 already exists"),
    (lambda chain, commit: (_new_node(id="q0")(chain, commit), _pin_text(d.initial_pin(ROOM_ID).hex())(chain, commit)),
     "Merge conflict: Trying to add node that was added previously"),
    (lambda chain, commit: (_new_node(id="t")(chain, commit), _pin_text(d.initial_pin(ROOM_ID).hex())(chain, commit)),
     "Merge conflict: Trying to add node that was added previously"),
    (_new_node(kind=d.KINDS["sql"]("ghost", "r")), "No node found for 'ghost'"),
    (_node_spec, "No enclave specification found for 'nope'"),
    (_commit_spec("!"), "Failed to decode base64 attestation spec 'extra': Invalid byte 33, offset 0."),
    (_new_node(kind={"computation": {"kind": {"post": {"specificationId": "sql", "dependency": "t",
                                                        "useMockBackend": False}}}}),
     "Post computation nodes no longer supported"),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("change, message", COMMIT_FAILURES)
def test_commit_compile_failures(kvl, version, change, message):
    chain = Chain(kvl, version)
    commit = chain.commit("c1", chain.latest, d.node("q1", "sql"), ["new@x"])
    change(chain, commit)
    if message is None:
        chain.compile(commit)
        return
    assert os_error(lambda: chain.compile(commit)) == "Failed to compile: " + message
    # The failed call left the caller's context usable.
    chain.compile(chain.commit("c1", chain.latest, d.node("q1", "sql")))


def test_commit_and_context_of_different_versions(kvl):
    chains = {version: Chain(kvl, version) for version in VERSIONS}
    for version, other in (("v15", "v16"), ("v16", "v15")):
        out = chains[version].first
        foreign = d.compact(chains[other].commit("c1", chains[other].latest, d.node("q1", "sql")))
        assert os_error(lambda: kvl.compile_data_science_commit(foreign.decode(), out.commit_context)) == \
            "Failed to compile: Incompatible compile context"
        assert os_error(lambda: kvl.verify_configuration_commit(out.commit, foreign, out.commit_context)) == \
            "Failed to verify: Incompatible commit version"
        # A broken high-level text is reported before the version, a broken commit before both.
        assert os_error(lambda: kvl.verify_configuration_commit(out.commit, b"{", out.commit_context)) == \
            'Failed to verify: Failed to decode input header: Error("EOF while parsing a value", line: 1, column: 1)'
        assert os_error(lambda: kvl.verify_configuration_commit(b"", foreign, out.commit_context)) == \
            _commit_error("invalid varint", [])


@pytest.mark.parametrize("version", VERSIONS)
def test_commit_input_is_read_strictly(kvl, version):
    chain = Chain(kvl, version)
    record = chain.commit("c1", chain.latest, d.node("q1", "sql"))[version]
    fields = list(record.values())
    name = f"DataScienceCommit{version.upper()}"
    cases = [
        ({version: fields}, None),
        ({version: fields[:4]}, f'invalid length 4, expected struct {name} with 5 elements'),
        ({version: {k: v for k, v in record.items() if k != "kind"}}, "missing field `kind`"),
        ({version: dict(record, historyPin=7)}, "invalid type: integer `7`, expected a string"),
        ({version: "c1"}, 'invalid type: string \\"c1\\", expected struct ' + name),
    ]
    for value, error in cases:
        text = d.text(value)
        if error is None:
            assert chain.compile(value).high_level == d.compact({version: record})
            continue
        message = os_error(lambda: kvl.compile_data_science_commit(text, chain.first.commit_context))
        assert message.startswith(f'Failed to decode input: Error("{error}", line: 1, column: '), message
        message = os_error(lambda: kvl.verify_configuration_commit(chain.first.commit, text.encode(),
                                                                   chain.first.commit_context))
        assert message.startswith(f'Failed to verify: Failed to decode input header: Error("{error}", line: 1, '), message


def test_damaged_messages_never_crash(kvl):
    import random

    out = compile_room(kvl, d.interactive_room("v16", config(), chain_commits(kvl, "v16", 2)))
    rng = random.Random(20261215)
    samples = [out.data_room, out.commits[0], out.commits[1]]
    for _ in range(300):
        data = bytearray(rng.choice(samples))
        for _ in range(rng.randint(1, 4)):
            position = rng.randrange(len(data))
            data[position] = rng.randrange(256) if rng.random() < 0.7 else data[position] ^ 0x80
        data = bytes(data[:rng.randint(0, len(data))] if rng.random() < 0.3 else data)
        for call in (lambda: kvl.verify_data_room(data, out.commits, out.high_level),
                     lambda: kvl.verify_data_room(out.data_room, [out.commits[0], data], out.high_level),
                     lambda: kvl.verify_configuration_commit(data, out.high_level, out.commit_context)):
            try:
                call()
            except OSError as error:
                assert str(error).startswith("Failed to verify: ")


def _modifications(messages, framed):
    commit = decode(messages, "ConfigurationCommit", framed)
    out = []
    for modification in commit.modifications:
        kind = modification.WhichOneof("modification")
        element = getattr(modification, kind).element
        if element.WhichOneof("element") != "UserPermission":
            continue
        runs = [getattr(p, p.WhichOneof("permission")).ListFields()
                for p in element.UserPermission.permissions if p.WhichOneof("permission") == "ExecuteComputePermission"]
        nodes = [fields[0][1] for fields in runs]
        out.append((kind, element.id, nodes.count("q0"), nodes.count("q1"), nodes.count("t_validation")))
    return out


# (analysts of a commit adding q1, pinned to the latest or the initial state,
#  permission modifications: (kind, element id, analyst runs on q0, on q1, owner runs on t_validation))
ANALYSTS = [
    ([], "latest", []),
    (["owner@x"], "latest", [("Change", "participant_owner@x", 0, 1, 1)]),
    (["new@x"], "latest", [("Change", "participant_new@x", 1, 1, 0)]),
    (["new@x"], "initial", [("Add", "participant_new@x", 0, 1, 0)]),
    (["owner@x"], "initial", [("Change", "participant_owner@x", 0, 1, 1)]),
    (["x@x", "x@x"], "latest", [("Add", "participant_x@x", 0, 1, 0), ("Change", "participant_x@x", 0, 2, 0)]),
    (["x@x", "x@x"], "initial", [("Add", "participant_x@x", 0, 1, 0), ("Add", "participant_x@x", 0, 1, 0)]),
    (["x@x", "owner@x", "y@x"], "latest",
     [("Add", "participant_x@x", 0, 1, 0), ("Add", "participant_y@x", 0, 1, 0),
      ("Change", "participant_owner@x", 0, 1, 1)]),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("analysts, pin, expected", ANALYSTS)
def test_commit_analysts(kvl, messages, version, analysts, pin, expected):
    chain = Chain(kvl, version)
    named = chain.latest if pin == "latest" else d.initial_pin(ROOM_ID)
    out = chain.compile(chain.commit("c1", named, d.node("q1", "sql"), analysts))
    assert _modifications(messages, out.commit) == expected
    # Adds come first: the node, then new participants; changes last.
    kinds = [m.WhichOneof("modification") for m in decode(messages, "ConfigurationCommit", out.commit).modifications]
    assert kinds == sorted(kinds) and kinds[0] == "Add"
    # The new pin covers every applied commit, whatever pin the commit named.
    after = d.pin_after(ROOM_ID, [d.unframe(chain.first.commit), d.unframe(out.commit)])
    follow = chain.compile(chain.commit("c2", after, d.node("q2", "sql"), analysts), out.commit_context)
    # Permissions recorded by the older commit sit on top of the current ones.
    if analysts == ["new@x"]:
        assert _modifications(messages, follow.commit) == [("Change", "participant_new@x", 1, 1, 0)]


@pytest.mark.parametrize("pin, runs", [("latest", (0, 1, 1)), ("initial", (0, 1, 0))])
def test_commit_on_a_user_listed_twice(kvl, messages, pin, runs):
    # The participant list keeps both entries and the commit extends the
    # first; the state at the initial pin keeps the later one.
    configuration = config()
    configuration["participants"] = [d.participant("u@x", ("dataOwner", "t")), d.participant("u@x", ("manager",))]
    room = compile_room(kvl, d.interactive_room("v16", configuration))
    first = kvl.compile_data_science_commit(d.text(d.commit("v16", "c0", ROOM_ID, d.initial_pin(ROOM_ID),
                                                           d.node("q0", "sql"))), room.commit_context)
    named = d.pin_after(ROOM_ID, [d.unframe(first.commit)]) if pin == "latest" else d.initial_pin(ROOM_ID)
    out = kvl.compile_data_science_commit(d.text(d.commit("v16", "c1", ROOM_ID, named, d.node("q1", "sql"), ["u@x"])),
                                          first.commit_context)
    assert _modifications(messages, out.commit) == [("Change", "participant_u@x") + runs]
    element = decode(messages, "ConfigurationCommit", out.commit).modifications[-1].Change.element
    assert ("UpdateDataRoomStatusPermission" in permissions(element)) is (pin == "initial")


def test_commit_on_the_context_of_a_static_room(kvl, messages):
    room = compile_room(kvl, d.static_room("v16", config()))
    out = kvl.compile_data_science_commit(
        d.text(d.commit("v16", "c0", ROOM_ID, d.initial_pin(ROOM_ID), d.node("q0", "sql"), ["owner@x", "new@x"])),
        room.commit_context)
    for modification in decode(messages, "ConfigurationCommit", out.commit).modifications[-2:]:
        element = getattr(modification, modification.WhichOneof("modification")).element
        granted = permissions(element)
        assert granted[:len(BASIC)] == BASIC and "ExecuteComputePermission" in granted
        assert "GenerateMergeSignaturePermission" not in granted and "MergeConfigurationCommitPermission" not in granted


@pytest.mark.parametrize("version", VERSIONS)
def test_verify_configuration_commit(kvl, messages, version):
    chain = Chain(kvl, version)
    context = chain.room.commit_context
    assert kvl.verify_configuration_commit(chain.first.commit, chain.first.high_level, context).encode() == \
        chain.first.high_level
    commit = decode(messages, "ConfigurationCommit", chain.first.commit)
    for change in (lambda c: setattr(c, "id", "other"), lambda c: setattr(c, "data_room_id", b"\x01"),
                   lambda c: _swap(c.modifications, 0, 1), lambda c: c.modifications.pop(),
                   lambda c: c.modifications[0].Change.element.CopyFrom(c.modifications[0].Add.element)):
        changed = type(commit)()
        changed.CopyFrom(commit)
        change(changed)
        message = os_error(lambda: kvl.verify_configuration_commit(encode(changed), chain.first.high_level, context))
        given, compiled = message.split(" but got: ")
        assert given.startswith("Failed to verify: Expected: ConfigurationCommit { ")
        assert compiled.startswith('ConfigurationCommit { id: "c0", ') and given[len("Failed to verify: Expected: "):] != compiled
    # Against the context after the commit, the same commit no longer compiles.
    assert os_error(lambda: kvl.verify_configuration_commit(chain.first.commit, chain.first.high_level,
                                                            chain.first.commit_context)) == \
        "Failed to verify: encoding to encoded type failed: Merge conflict: Trying to add node that was added previously"


# Upgrade.

# Every older version upgrades step by step to the newest.
@pytest.mark.parametrize("version", [f"v{n}" for n in range(9, 16)])
@pytest.mark.parametrize("interactive", [False, True])
def test_upgrade_of_an_older_room(kvl, version, interactive):
    configuration = config(nodes=d.every_kind_nodes())
    if interactive:
        commits = chain_commits(kvl, version, 3, d.for_version(version, configuration))
        room = d.interactive_room(version, configuration, commits, automerge=True)
    else:
        room = d.static_room(version, configuration)
    expected = {"v16": d.deepcopy(room[version])}
    inner = room[version]
    stored = inner["static"] if "static" in inner else inner["interactive"]["initialConfiguration"]
    del stored["vudSecretIdBase64"]  # absent and null are the same
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert upgraded.encode() == d.compact(expected)
    out = d.compile_room_text(kvl, upgraded)
    assert len(out.commits) == (3 if interactive else 0)


@pytest.mark.parametrize("text", [
    d.text(d.static_room("v16", config())),
    json.dumps(d.static_room("v16", dict(reversed(list(config(extra=1).items())))), indent=2),
])
def test_upgrade_of_a_newest_room_normalises_it(kvl, text):
    assert kvl.upgrade_data_science_data_room_to_latest(text).encode() == d.compact(d.static_room("v16", config()))


@pytest.mark.parametrize("filler", ["a", "\u00e9", "\U0001f600"])
def test_a_result_beyond_32_mib_comes_back_whole(kvl, filler):
    # Texts this large take their own path into a str; a character outside
    # ASCII, even the last one, must still come back as itself.
    description = "x" * (33 << 20) + filler
    room = d.static_room("v16", config(description=description))
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert upgraded.encode() == d.compact(room)
    assert kvl.compile_data_science_data_room(upgraded).high_level == d.compact(room)


def test_upgrade_does_not_compile(kvl):
    broken = config()
    broken["participants"].append(d.participant("x", ("analyst", "ghost")))
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(d.static_room("v15", broken)))
    assert json.loads(upgraded) == {"v16": {"static": broken}}


@pytest.mark.parametrize("version", ["v4", "v5"])
def test_rooms_of_the_oldest_versions_are_read_as_their_records(kvl, version):
    text = d.text({version: {"any": [1]}})
    for function in (kvl.upgrade_data_science_data_room_to_latest, kvl.compile_data_science_data_room):
        assert os_error(lambda: function(text)).startswith(
            'Failed to decode input: Error("unknown variant `any`, expected `static` or `interactive`", ')
    given = compile_room(kvl, d.static_room("v16", config()))
    assert os_error(lambda: kvl.verify_data_room(given.data_room, [], text.encode())).startswith(
        "Failed to verify: Failed to decode input: ")
    # A configuration is read with its own record.
    assert os_error(lambda: kvl.upgrade_data_science_data_room_to_latest(d.text({version: {"static": {}}}))).startswith(
        'Failed to decode input: Error("missing field `id`", ')


# 32-bit float fields. (node kind, path to the field from the kind's record, the number as written)
F32_BEYOND = [
    ("syntheticData", ["epsilon"], "1e39"),
    ("syntheticData", ["epsilon"], "-3.5e38"),
    ("syntheticData", ["epsilon"], "1" + "0" * 39),
    ("syntheticData", ["epsilon"], "1.7976931348623157e308"),
    ("python", ["extraChunkCacheSizeToAvailableMemoryRatio"], "3.5e38"),
    ("environment", ["kind", "python", "extraChunkCacheSizeToAvailableMemoryRatio"], "1e39"),
]


def _with_number(kind, path, number, version="v16"):
    """The text of a room holding a node of `kind` whose field at `path` is `number`,
    and the column just after that number."""
    new_node = d.node("n", kind)
    record = next(iter(new_node["kind"]["computation"]["kind"].values()))
    for key in path[:-1]:
        record = record[key]
    record[path[-1]] = "@@"
    text = d.text(d.static_room(version, config(nodes=[d.node("t", "table"), d.node("r", "raw"), new_node])))
    return text.replace('"@@"', number), text.index('"@@"') + len(number)


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("kind, path, number", F32_BEYOND)
def test_f32_fields_beyond_their_range_are_refused(kvl, version, kind, path, number):
    text, column = _with_number(kind, path, number, version)
    shown = "1e39" if number == "1" + "0" * 39 else number  # the reader's form of the number
    expected = ('Failed to decode input: Error("invalid value: floating point `' + shown
                + f'`, expected f32", line: 1, column: {column})')
    for function in (kvl.compile_data_science_data_room, kvl.upgrade_data_science_data_room_to_latest):
        assert os_error(lambda: function(text)) == expected
    # Inside a commit too.
    commit = d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), d.node("n", kind))
    context = compile_room(kvl, d.interactive_room(version, config())).commit_context
    record = next(iter(commit[version]["kind"]["addComputation"]["node"]["kind"]["computation"]["kind"].values()))
    for key in path[:-1]:
        record = record[key]
    record[path[-1]] = "@@"
    message = os_error(lambda: kvl.compile_data_science_commit(d.text(commit).replace('"@@"', number), context))
    assert message.startswith('Failed to decode input: Error("invalid value: floating point `' + shown), message


@pytest.mark.parametrize("kind, path, _", F32_BEYOND[:1] + F32_BEYOND[-2:])
@pytest.mark.parametrize("number, written", [("3.4028235e38", "3.4028235e38"), ("-3.40282356e38", "-3.4028235e38"),
                                             ("1e-50", "0.0")])
def test_f32_fields_up_to_the_largest_finite_value_round_trip(kvl, kind, path, _, number, written):
    text = _with_number(kind, path, number, "v15")[0]
    out = d.compile_room_text(kvl, text)
    assert f'"{path[-1]}":{written}'.encode() in out.high_level
    assert kvl.verify_data_room(out.data_room, out.commits, out.high_level).encode() == out.high_level
    upgraded = kvl.upgrade_data_science_data_room_to_latest(text)
    again = d.compile_room_text(kvl, upgraded)
    assert kvl.verify_data_room(again.data_room, again.commits, again.high_level).encode() == again.high_level


# The output objects.

def test_output_attributes_are_new_objects_on_every_read(kvl):
    chain = Chain(kvl, "v16")
    room = compile_room(kvl, d.interactive_room("v16", config(), chain_commits(kvl, "v16", 2)))
    for output, names in ((room, ["data_room", "commits", "high_level", "commit_context"]),
                          (chain.first, ["commit", "high_level", "commit_context"])):
        for name in names:
            one, two = getattr(output, name), getattr(output, name)
            assert one is not two
            if name != "commit_context":
                assert one == two
            for attempt in (lambda: setattr(output, name, one), lambda: delattr(output, name)):
                with pytest.raises(AttributeError):
                    attempt()
    assert type(room.commits) is list and all(type(c) is bytes for c in room.commits)
    assert room.commits[0] is not room.commits[0]
    room.commits.clear()
    assert len(room.commits) == 2
    assert type(room.commit_context) is kvl.PyCommitCompileContext
    assert room.commit_context != room.commit_context


def test_data_room_bytes_are_the_room_on_every_read(kvl):
    # The output hands out the bytes object its compile wrote while no one
    # else holds it and a copy while an earlier read's object lives; either
    # way every read is the whole room, also after the output's other reads
    # and once the output is the only holder again.
    out = compile_room(kvl, d.static_room("v16", config()))
    first = out.data_room
    copy = out.data_room
    assert copy == first and copy is not first
    length, start = 0, 0
    while True:
        length |= (first[start] & 0x7F) << 7 * start
        start += 1
        if not first[start - 1] & 0x80:
            break
    assert len(first) == start + length
    held = bytes(first)
    del first, copy
    assert out.data_room == held
    assert [out.data_room for _ in range(3)] == [held] * 3
    assert kvl.verify_data_room(out.data_room, out.commits, out.high_level)


# What tells the versions on the version-9 node model apart.

# The package pin of the validation pipeline that each version's table leaves
# run, and the elements in which the versions differ for a room of every kind.
VALIDATION_REQUIREMENTS = {"v12": b"zv_validation==0.1.3", "v13": b"zv_validation==0.1.4",
                           "v14": b"zv_validation==0.1.7\n", "v15": b"zv_validation==0.1.8\n",
                           "v16": b"zv_validation==0.2.1\n"}


def _elements(messages, out):
    return {e.id: e for e in decode(messages, "DataRoom", out.data_room).initial_configuration.elements}


def _static_content(messages, element):
    config = messages["StaticContentWorkerConfiguration"].FromString(d.unframe(element.ComputeNode.Branch.config))
    return config.content.content


@pytest.mark.parametrize("version", d.NEWER_PIPELINES)
def test_versions_differ_only_in_their_validation_pipeline(kvl, messages, version):
    # Every node but a table leaf (a Snowflake import included, where the
    # version compiles it) compiles to the same bytes as in the newest version;
    # the table leaf's pipeline is that of the version's validation.
    configuration = config(nodes=d.every_kind_nodes(version))
    configuration["participants"].append(
        d.participant("all@x", *[("analyst", n["id"]) for n in configuration["nodes"]]))
    elements, newest = (_elements(messages, compile_room(kvl, d.static_room(v, configuration)))
                        for v in (version, "v16"))
    assert list(elements) == list(newest)
    assert [i for i in elements if elements[i] != newest[i]] == \
        ([] if version == "v16" else ["__validation_python_env_env_requirements"])
    assert _static_content(messages, elements["__validation_python_env_env_requirements"]) == \
        VALIDATION_REQUIREMENTS[version]


@pytest.mark.parametrize("version", d.NEWER_PIPELINES)
@pytest.mark.parametrize("drop, spark", [(True, False), (False, True), (None, False)])
def test_table_leaves_hand_their_switches_to_validation(kvl, messages, version, drop, spark):
    table = dict(d.node("t", "table"), kind=d._table(drop=drop))
    room = d.static_room(version, config(nodes=[table, d.node("r", "raw")], enableForceSparkValidation=spark))
    args = json.loads(_static_content(messages, _elements(messages, compile_room(kvl, room))["t_validation_args"]))
    assert (args["should_drop_invalid_rows"], args["force_spark_validation"]) == (bool(drop), spark)
    # A table leaf added by a commit is validated without forcing Spark.
    context = compile_room(kvl, d.interactive_room(version, config(enableForceSparkValidation=True))).commit_context
    out = kvl.compile_data_science_commit(
        d.text(d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), dict(table, id="t2"))), context)
    added = {m.Add.element.id: m.Add.element
             for m in decode(messages, "ConfigurationCommit", out.commit).modifications}
    args = json.loads(_static_content(messages, added["t2_validation_args"]))
    assert (args["should_drop_invalid_rows"], args["force_spark_validation"]) == (bool(drop), False)


def _snowflake(credentials="r", specification="container"):
    node = d.node("snow", "importSnowflake")
    node["kind"]["computation"]["kind"]["importConnector"].update(
        credentialsDependency=credentials, specificationId=specification)
    return node


# (credentials node, enclave specification, failure): the lookups every
# import runs come before the refusal of the kind.
SNOWFLAKE_LOOKUPS = [
    ("r", "container", None),
    ("ghost", "container", "No node found for 'ghost'"),
    ("r", "nowhere", "No enclave specification found for 'nowhere'"),
]


# Versions 12 and 13 run the lookups of every import connector first (the
# older versions' order is tested with their other refusals).
@pytest.mark.parametrize("version, refusal", [(v, d.SNOWFLAKE_REFUSALS[v]) for v in ("v12", "v13")])
@pytest.mark.parametrize("credentials, specification, failure", SNOWFLAKE_LOOKUPS)
def test_versions_before_14_refuse_snowflake_imports(kvl, version, refusal, credentials, specification, failure):
    message = "Failed to compile: " + (failure or refusal)
    nodes = [d.node("t", "table"), d.node("r", "raw"), _snowflake(credentials, specification)]
    for room in (d.static_room(version, config(nodes=nodes), as_given=True),
                 d.interactive_room(version, config(nodes=nodes), as_given=True)):
        assert os_error(lambda: compile_room(kvl, room)) == message
    context = compile_room(kvl, d.interactive_room(version, config())).commit_context
    commit = d.text(d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), nodes[-1], ["owner@x"]))
    assert os_error(lambda: kvl.compile_data_science_commit(commit, context)) == message
    # The context is still usable after the refused commit.
    assert kvl.compile_data_science_commit(
        d.text(d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), d.node("q", "sql"))), context).commit


@pytest.mark.parametrize("version", ["v12", "v13"])
def test_a_refused_snowflake_import_is_kept_and_compiles_once_upgraded(kvl, messages, version):
    room = d.static_room(version, config(nodes=[d.node("t", "table"), d.node("r", "raw"), _snowflake()]), as_given=True)
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert json.loads(upgraded) == {"v16": json.loads(d.text(room))[version]}
    assert "snow_container" in _elements(messages, d.compile_room_text(kvl, upgraded))


# (selected files, the alias each selected file is stored under, by whether
# the version names a single file after the dataset)
SINK_FILES = [
    ({"raw": []}, None),
    ({"zip": {"all": []}}, None),
    ({"zip": {"files": ["a.csv"]}}, {True: [("a.csv", "sales")], False: [("a.csv", None)]}),
    ({"zip": {"files": ["a.csv", "b.csv"]}}, {True: [("a.csv", None), ("b.csv", None)],
                                              False: [("a.csv", None), ("b.csv", None)]}),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("data_type, files", SINK_FILES, ids=lambda v: json.dumps(v)[:24])
def test_dataset_sink_files(kvl, messages, version, data_type, files):
    sink = d.node("sink", "datasetSink")
    sink["kind"]["computation"]["kind"]["datasetSink"]["input"].update(datasetName="sales", inputDataType=data_type)
    out = compile_room(kvl, d.static_room(version, config(nodes=[d.node("t", "table"), d.node("r", "raw"), sink])))
    branch = _elements(messages, out)["sink"].ComputeNode.Branch
    (given,) = messages["dataset_sink.DatasetSinkWorkerConfiguration"].FromString(d.unframe(branch.config)).inputs
    assert (given.dependency, given.name) == ("t_validation", "sales")
    kind = given.WhichOneof("file")
    if files is None:
        assert kind == next(iter(data_type))
        return
    selected = [(f.name, f.alias if f.HasField("alias") else None) for f in given.zip.files.files]
    assert selected == files[version not in d.SNOWFLAKE_REFUSALS]


@pytest.mark.parametrize("version", d.NEWER_PIPELINES)
def test_readers_name_the_records_of_their_version(kvl, version):
    n = version[1:]
    values = list(config().values())
    short = '{"%s":{"static":%s}}' % (version, json.dumps(values[:3]))
    assert os_error(lambda: kvl.compile_data_science_data_room(short)) == (
        f'Failed to decode input: Error("invalid length 3, expected struct DataScienceDataRoomConfigurationV{n} '
        f'with 17 elements", line: 1, column: {len(short) - 2})')
    d.compile_room_text(kvl, '{"%s":{"static":%s}}' % (version, json.dumps(values[:16])))
    room = '{"%s":{"interactive":{"initialConfiguration":%s,"commits":["c"],"enableAutomergeFeature":false}}}' % (
        version, json.dumps(config()))
    assert f'expected struct DataScienceCommitV{n}"' in os_error(lambda: kvl.compile_data_science_data_room(room))
    context = compile_room(kvl, d.interactive_room(version, config())).commit_context
    assert f'expected struct DataScienceCommitV{n}"' in \
        os_error(lambda: kvl.compile_data_science_commit('{"%s":"c"}' % version, context))


# Version 11 runs the static content of a table leaf's pipeline under its own
# specification's protocol, and needs that specification; versions 10 and 12
# run it under the python specification's and look nothing up.
OWN_STATIC_PROTOCOL = {"v10": False, "v11": True, "v12": False}
MISSING_STATIC = "No driver enclave specification found for 'static'"
ADDED_TABLE = dict(d.node("t2", "table"), kind=d._table())  # keeps its invalid rows, as version 10 must


def _pipeline_protocols(elements, table):
    """The worker protocol of every branch of the table's pipeline, by its
    enclave specification."""
    out = {}
    for element_id, element in elements.items():
        if element_id.startswith(table + "_validation") or element_id.startswith("__validation"):
            branch = element.ComputeNode.Branch
            out.setdefault(branch.attestation_specification_id, set()).add(branch.protocol.version)
    return out


@pytest.mark.parametrize("version", list(OWN_STATIC_PROTOCOL))
def test_static_content_protocol_of_table_leaf_pipelines(kvl, messages, version):
    static, python = 7, 2
    specs = [dict(s, workerProtocol=static) if s["id"] == "static" else s for s in d.SPECS]
    expected = {"static": {static if OWN_STATIC_PROTOCOL[version] else python}, "python": {python}}
    room = compile_room(kvl, d.static_room(version, config(enclaveSpecifications=specs)))
    assert _pipeline_protocols(_elements(messages, room), "t") == expected
    # A table leaf added by a commit, on the context of an interactive room.
    context = compile_room(kvl, d.interactive_room(version, config(enclaveSpecifications=specs))).commit_context
    out = kvl.compile_data_science_commit(
        d.text(d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), ADDED_TABLE)), context)
    added = {m.Add.element.id: m.Add.element
             for m in decode(messages, "ConfigurationCommit", out.commit).modifications}
    assert _pipeline_protocols(added, "t2") == expected


@pytest.mark.parametrize("version", list(OWN_STATIC_PROTOCOL))
def test_a_missing_static_content_specification_of_a_table_leaf(kvl, version):
    specs = [s for s in d.SPECS if s["id"] != "static"]
    refused = OWN_STATIC_PROTOCOL[version]
    for room in (d.static_room(version, config(enclaveSpecifications=specs)),
                 d.interactive_room(version, config(enclaveSpecifications=specs))):
        if refused:
            assert os_error(lambda: compile_room(kvl, room)) == "Failed to compile: " + MISSING_STATIC
        else:
            compile_room(kvl, room)
    # The same for a table leaf that a commit adds.
    raw_only = d.configuration([d.node("r", "raw")], [d.participant("owner@x", ("dataOwner", "r"))], specs=specs)
    context = compile_room(kvl, d.interactive_room(version, raw_only)).commit_context
    commit = d.text(d.commit(version, "c0", ROOM_ID, d.initial_pin(ROOM_ID), ADDED_TABLE))
    if refused:
        assert os_error(lambda: kvl.compile_data_science_commit(commit, context)) == \
            "Failed to compile: " + MISSING_STATIC
    else:
        kvl.compile_data_science_commit(commit, context)
    # The python specification is looked up first.
    specs = [s for s in specs if s["id"] != "python"]
    assert os_error(lambda: compile_room(kvl, d.static_room(version, config(enclaveSpecifications=specs)))) == \
        "Failed to compile: No python enclave specification found for 'python'"

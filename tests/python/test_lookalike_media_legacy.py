# The flat lookalike rooms "v0", "v1" and "v2": their record as read and
# written, and their compilation into data rooms, decoded independently by
# the protobuf runtime: element order, nodes, grants per role, user checks.
import base64
import copy
import gzip
import io
import json
import tarfile

import pytest

import lm_rooms as lm
from test_lookalike_media_requests import decompile, decompile_error, retrieval

COMPILE = "Failed to compile LAL VUD: "
ADV, PUB, OBS, AGY = "advertiser@adv.example", "publisher@pub.example", "observer@obs.example", "agency@agency.example"
PACKAGES = {"v0": "zv_media_vud-0.1.0", "v1": "zv_media_vud-0.2.0", "v2": "zv_media_vud-0.3.0"}


def record(**changes):
    value = {
        "id": "flat-room", "name": "Flat room", "mainPublisherEmail": PUB, "mainAdvertiserEmail": ADV,
        "publisherEmails": [PUB], "advertiserEmails": [ADV], "observerEmails": [OBS], "agencyEmails": [AGY],
        "enableDownloadByPublisher": False, "enableDownloadByAdvertiser": False, "enableDownloadByAgency": False,
        "enableOverlapInsights": False, "enableAuditLogRetrieval": False, "enableDevComputations": False,
        "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n",
        "driverEnclaveSpecification": copy.deepcopy(lm.DRIVER), "pythonEnclaveSpecification": copy.deepcopy(lm.PYTHON),
        "matchingIdFormat": "STRING", "hashMatchingIdWith": None,
    }
    value.update(changes)
    return value


def room_text(version, **changes):
    return json.dumps({version: record(**changes)})


@pytest.fixture(params=["v0", "v1", "v2"])
def version(request):
    return request.param


VALIDATION = ["__validation_script", "__validation_check", "audiences_validation_config", "audiences_validation",
              "audiences_validation_report", "audiences_validation_check"]
LEAVES = ["matching", "segments", "demographics", "embeddings", "activated_audiences.json"]
COMPUTATIONS = ["compute_relevant_users", "overlap_basic", "consentless_overlap_insights", "score_users",
                "create_activated_audiences", "get_lookalike_audience", "modelled_audience_insights",
                "modelled_audience_insights_view", "view_activated_audiences", "view_published_activated_audiences",
                "compute_audience_sizes"]


def expected_graph(version):
    ingestion = ["ingest_demographics", "ingest_segments", "ingest_embeddings"] + (
        ["ingest_matching_info"] if version != "v2" else ["ingest_audiences", "ingest_matching"])
    ids = [lm.DRIVER_ID, lm.PYTHON_ID, "audiences"] + VALIDATION + LEAVES
    ids += [n for i in ingestion for n in (i + "_script", i)]
    ids += ["ingest_audiences_report"] if version == "v2" else []
    ids += ["zv_media_vud", "media_data_room_config.json"]
    for c in COMPUTATIONS:
        ids += [c + "_script.py"] + (["requested_audience.json"] if c == "get_lookalike_audience" else []) + [c]
    return ids + ["authentication_method"]


def test_element_lists(kvl, messages, version):
    room = lm.compiled(kvl, messages, room_text(version))
    graph = expected_graph(version)
    assert len(graph) == (51 if version == "v2" else 48)
    assert lm.element_ids(room) == graph + ["permission_advertiser_" + ADV, "permission_publisher_" + PUB,
                                            "permission_observer_" + OBS, "permission_agency_" + AGY]
    assert room.id == "flat-room" and room.name == room.description == "Flat room"
    assert room.governance_protocol.WhichOneof("policy") == "AffectedDataOwnersApprovePolicy"


def pair(node):
    return [f"ExecuteComputePermission:{node}", f"RetrieveComputeResultPermission:{node}"]


def expected_grants(version):
    everyone = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission"]
    insights = pair("consentless_overlap_insights")
    report = pair("audiences_validation_report")
    sizes_for_all = version != "v0"
    advertiser_side = (["UpdateDataRoomStatusPermission"] + insights + pair("compute_audience_sizes")
                       + pair("modelled_audience_insights") + pair("view_activated_audiences"))
    advertiser = everyone + advertiser_side + ["LeafCrudPermission:activated_audiences.json",
                                               "LeafCrudPermission:audiences"] + report
    publisher = (everyone + ["UpdateDataRoomStatusPermission"] + insights
                 + (["ExecuteComputePermission:compute_audience_sizes"] if sizes_for_all else [])
                 + pair("modelled_audience_insights_view") + pair("get_lookalike_audience")
                 + pair("view_published_activated_audiences")
                 + ["LeafCrudPermission:" + leaf for leaf in ("matching", "segments", "demographics", "embeddings")])
    observer = everyone + insights + (["ExecuteComputePermission:compute_audience_sizes"] if sizes_for_all else [])
    agency = everyone + advertiser_side + (["LeafCrudPermission:activated_audiences.json"] if sizes_for_all else [])
    if version == "v2":
        advertiser += pair("ingest_audiences_report")
        agency += pair("ingest_audiences_report")
    return [advertiser, publisher, observer, agency]


@pytest.mark.parametrize("audit, dev", [(False, False), (True, False), (False, True), (True, True)])
def test_grants_per_role(kvl, messages, version, audit, dev):
    room = lm.compiled(kvl, messages, room_text(version, enableAuditLogRetrieval=audit, enableDevComputations=dev))
    lists = lm.user_permissions(room)
    expected = expected_grants(version)
    assert [len(e) for e in expected] == {"v0": [15, 15, 4, 11], "v1": [15, 16, 5, 12], "v2": [17, 16, 5, 14]}[version]
    for role, email, grants in zip(("advertiser", "publisher", "observer", "agency"), (ADV, PUB, OBS, AGY), expected):
        grants = grants + (["RetrieveAuditLogPermission"] if audit else [])
        grants += ["ExecuteDevelopmentComputePermission"] if dev and role == "publisher" else []
        assert lists[f"permission_{role}_{email}"] == grants, role
    assert all(u.UserPermission.authentication_method_id == "authentication_method"
               for u in room.initial_configuration.elements if u.WhichOneof("element") == "UserPermission")


def test_switches_that_change_nothing_or_only_permissions(kvl, messages, version):
    base = kvl.compile_lookalike_media_data_room_serialized(room_text(version))
    for key in ("enableDownloadByPublisher", "enableDownloadByAdvertiser", "enableDownloadByAgency",
                "enableOverlapInsights"):
        assert kvl.compile_lookalike_media_data_room_serialized(room_text(version, **{key: True})) == base, key
    graph = lm.compiled(kvl, messages, room_text(version)).initial_configuration.elements
    flagged = lm.compiled(kvl, messages, room_text(version, enableAuditLogRetrieval=True, enableDevComputations=True))
    assert list(flagged.initial_configuration.elements)[:-4] == list(graph)[:-4]


def image(messages, element):
    return lm.static_image(messages, element)


def mounts(messages, element):
    return [(m.path, m.dependency) for m in image(messages, element).mount_points]


def test_nodes(kvl, messages, version):
    room = lm.compiled(kvl, messages, room_text(version))
    by_id = lm.elements(room)
    package = PACKAGES[version] + ".tar.gz"
    # Leaves and the parameter.
    for leaf, required in [("audiences", True), ("matching", True), ("segments", True), ("demographics", False),
                           ("embeddings", False), ("activated_audiences.json", False)]:
        node = by_id[leaf].ComputeNode
        assert node.WhichOneof("node") == "Leaf" and node.Leaf.is_required == required, leaf
        assert not node.HasField("rate_limiting")
    assert by_id["requested_audience.json"].ComputeNode.Parameter.is_required
    # Static nodes on the driver enclave.
    assert lm.static_content(messages, by_id["media_data_room_config.json"]) == b"{}"
    for name in ("zv_media_vud", "media_data_room_config.json", "ingest_segments_script", "score_users_script.py"):
        branch = by_id[name].ComputeNode.Branch
        assert (branch.attestation_specification_id, branch.protocol.version, branch.output_format,
                list(branch.dependencies)) == (lm.DRIVER_ID, 1, 0, []), name
    # Containers on the Python enclave.
    containers = [e for e in room.initial_configuration.elements
                  if e.WhichOneof("element") == "ComputeNode" and e.ComputeNode.WhichOneof("node") == "Branch"
                  and e.ComputeNode.Branch.attestation_specification_id == lm.PYTHON_ID
                  and e.id not in VALIDATION + ["ingest_audiences_report"]]
    explicit = {"ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_matching_info",
                "ingest_audiences", "ingest_matching", "compute_relevant_users", "overlap_basic",
                "consentless_overlap_insights", "modelled_audience_insights"}
    assert len(containers) == 11 + (5 if version == "v2" else 4)
    for element in containers:
        img, branch = image(messages, element), element.ComputeNode.Branch
        assert branch.output_format == 1 and branch.protocol.version == 2
        assert img.output_path == "/output" and not img.enable_logs_on_error and not img.enable_logs_on_success
        script = "/input/" + img.mount_points[0].path
        assert list(img.command) == ["python3", script]
        assert script == ("/input/ingest.py" if element.id.startswith("ingest") else
                          "/input/view.py" if element.id == "view_published_activated_audiences" else "/input/run.py")
        if element.id in explicit:
            assert img.minimum_container_memory_size == 2147483648 and img.extra_chunk_cache_size_to_available_memory_ratio == 1.0
        else:
            assert not img.HasField("minimum_container_memory_size")
            assert not img.HasField("extra_chunk_cache_size_to_available_memory_ratio")
        uses_package = "view" not in element.id
        assert ((package, "zv_media_vud") in mounts(messages, element)) == uses_package, element.id
    assert list(by_id["ingest_segments"].ComputeNode.Branch.dependencies) == [
        "ingest_segments_script", "segments", "zv_media_vud"]
    if version == "v2":
        assert mounts(messages, by_id["ingest_audiences"]) == [
            ("ingest.py", "ingest_audiences_script"), ("audiences", "audiences_validation"), (package, "zv_media_vud")]
        assert list(by_id["ingest_audiences"].ComputeNode.Branch.dependencies) == [
            "ingest_audiences_script", "audiences_validation", "zv_media_vud", "audiences_validation_check"]
        assert mounts(messages, by_id["ingest_matching"]) == [
            ("ingest.py", "ingest_matching_script"), ("ingest_audiences", "ingest_audiences"),
            ("matching", "matching"), (package, "zv_media_vud")]
        report = by_id["ingest_audiences_report"].ComputeNode.Branch
        img = image(messages, by_id["ingest_audiences_report"])
        assert list(img.command) == ["cp", "/input/upstream/report.json", "/output/report.json"]
        assert mounts(messages, by_id["ingest_audiences_report"]) == [("upstream", "ingest_audiences")]
        assert img.enable_logs_on_error and img.enable_logs_on_success and img.output_path == "/output"
        assert not img.HasField("minimum_container_memory_size")
        assert (list(report.dependencies), report.output_format, report.attestation_specification_id) == (
            ["ingest_audiences"], 1, lm.PYTHON_ID)
        matching_nodes = ["ingest_matching", "ingest_audiences"]
    else:
        assert list(by_id["ingest_matching_info"].ComputeNode.Branch.dependencies) == [
            "ingest_matching_info_script", "audiences_validation", "matching", "zv_media_vud",
            "audiences_validation_check", "matching"]
        matching_nodes = ["ingest_matching_info"]
    assert mounts(messages, by_id["overlap_basic"]) == [("run.py", "overlap_basic_script.py")] + [
        (n, n) for n in matching_nodes + ["compute_relevant_users"]] + [(package, "zv_media_vud")]
    assert mounts(messages, by_id["get_lookalike_audience"])[1:4] == [
        (n, n) for n in ("activated_audiences.json", "requested_audience.json", "create_activated_audiences")]
    assert mounts(messages, by_id["view_published_activated_audiences"]) == [
        ("view.py", "view_published_activated_audiences_script.py"),
        ("activated_audiences.json", "activated_audiences.json")]
    assert not any(d == "media_data_room_config.json" for e in containers for d in e.ComputeNode.Branch.dependencies)
    # The package archive: a gzip header naming the tar file, members below
    # the release's directory, the release module of the version.
    archive = lm.static_content(messages, by_id["zv_media_vud"])
    assert archive[:3] == b"\x1f\x8b\x08" and archive[10:].startswith(PACKAGES[version].encode() + b".tar\0")
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        names = tar.getnames()
        release = tar.extractfile(f"{PACKAGES[version]}/zv_media_vud/release.py").read().decode()
    assert all(n.startswith(PACKAGES[version] + "/zv_media_vud/") for n in names)
    assert f'Release(family="lookalike_media_flat", version={version[1]})' in release
    # Every script names its own package release.
    for element in room.initial_configuration.elements:
        if element.id.endswith("_script") or element.id.endswith("_script.py"):
            text = lm.static_content(messages, element).decode()
            if "import zv_media_vud" in text:
                assert f'PACKAGE = "{PACKAGES[version]}"' in text and 'filter="data"' in text, element.id


@pytest.mark.parametrize("changes, matching_format", [
    ({}, "STRING"), ({"matchingIdFormat": "EMAIL"}, "EMAIL"),
    ({"matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX"}, "HASH_SHA256_HEX"),
])
def test_audiences_validation_configuration(kvl, messages, version, changes, matching_format):
    room = lm.compiled(kvl, messages, room_text(version, **changes))
    config = json.loads(lm.static_content(messages, lm.elements(room)["audiences_validation_config"]))
    columns = [{"name": "matching_id", "formatType": matching_format, "allowNull": False},
               {"name": "audience_type", "formatType": "STRING", "allowNull": False}]
    table = {"uniqueness": {"uniqueKeys": [{"columns": [0, 1]}]}} if version != "v2" else {}
    assert config == {"version": "v0", "config": {"columns": columns, "table": table}}


def test_scripts_of_the_versions(kvl, messages):
    """The versions' scripts differ where their rooms do: v0 rounds the
    overlap, v1 and v2 ask for a minimum overlap in the insights, v2 reads
    the audiences and the matching apart."""
    texts = {}
    for version in ("v0", "v1", "v2"):
        room = lm.compiled(kvl, messages, room_text(version))
        texts[version] = {e.id: lm.static_content(messages, e).decode() for e in room.initial_configuration.elements
                          if not e.id.startswith("__") and (e.id.endswith("_script") or e.id.endswith("_script.py"))}
    assert len(texts["v0"]) == len(texts["v1"]) == 15 and len(texts["v2"]) == 16
    assert "round_counts_to=100" in texts["v0"]["overlap_basic_script.py"]
    assert "round_counts_to" not in texts["v1"]["overlap_basic_script.py"]
    for name in ("consentless_overlap_insights_script.py", "modelled_audience_insights_script.py"):
        assert "min_overlap_size_in_statistics" not in texts["v0"][name]
        assert "min_overlap_size_in_statistics=MIN_OVERLAP_SIZE_IN_STATISTICS" in texts["v1"][name]
    assert "ingest_matching_info" not in "".join(texts["v2"].values())
    assert texts["v0"]["view_activated_audiences_script.py"] == texts["v2"]["view_activated_audiences_script.py"]
    for name, text in texts["v1"].items():
        assert text.replace("0.2.0", "0.1.0") == texts["v0"][name] or name in (
            "overlap_basic_script.py", "consentless_overlap_insights_script.py", "modelled_audience_insights_script.py")


ERRORS = [
    ({"advertiserEmails": [], "publisherEmails": [PUB, ADV]},
     f"User {ADV} is set as the main advertiser, however is not listed in the advertiser list []"),
    ({"advertiserEmails": ["Advertiser@adv.example", 'q"\\\n\t\0\x7f']},
     f"User {ADV} is set as the main advertiser, however is not listed in the advertiser list "
     '["Advertiser@adv.example", "q\\"\\\\\\n\\t\\0\\u{7f}"]'),
    ({"mainAdvertiserEmail": "nobody", "mainPublisherEmail": "nobody"},
     f'User nobody is set as the main advertiser, however is not listed in the advertiser list ["{ADV}"]'),
    ({"publisherEmails": ["p2"]}, f'User {PUB} is set as the main publisher, however is not listed in the publisher list ["p2"]'),
    ({"observerEmails": [PUB]}, f"User {PUB} cannot have multiple roles"),
    ({"observerEmails": ["x"], "agencyEmails": ["x"]}, "User x cannot have multiple roles"),
    # the enclave specifications fail first, the driver's before the Python one's
    ({"advertiserEmails": [], "driverEnclaveSpecification": dict(lm.DRIVER, attestationProtoBase64="ab*d"),
      "pythonEnclaveSpecification": dict(lm.PYTHON, attestationProtoBase64="*")},
     "Failed to decode attestation specification: Invalid byte 42, offset 2."),
    ({"pythonEnclaveSpecification": dict(lm.PYTHON, attestationProtoBase64="BQ==")},
     "failed to decode Protobuf message: "),
]


@pytest.mark.parametrize("changes, message", ERRORS)
def test_compile_errors(kvl, version, changes, message):
    with pytest.raises(OSError) as info:
        kvl.compile_lookalike_media_data_room_serialized(room_text(version, **changes))
    assert str(info.value).startswith(COMPILE + message), str(info.value)
    if not message.endswith(": "):
        assert str(info.value) == COMPILE + message


def test_users_are_listed_as_given(kvl, messages, version):
    room = lm.compiled(kvl, messages, room_text(version, observerEmails=["o@x", "o@x"], agencyEmails=[],
                                                advertiserEmails=[ADV, "a2@x"]))
    ids = [i for i in lm.element_ids(room) if i.startswith("permission_")]
    assert ids == ["permission_advertiser_" + ADV, "permission_advertiser_a2@x", "permission_publisher_" + PUB,
                   "permission_observer_o@x", "permission_observer_o@x"]
    by_position = [e for e in room.initial_configuration.elements if e.id == "permission_observer_o@x"]
    assert by_position[0] == by_position[1] and by_position[0].UserPermission.email == "o@x"
    same_ids = room_text(version, pythonEnclaveSpecification=dict(lm.PYTHON, id=lm.DRIVER["id"]))
    assert lm.element_ids(lm.compiled(kvl, messages, same_ids))[:2] == [lm.DRIVER_ID, lm.DRIVER_ID]


def test_retrieved_room_verifies_by_recompiling(kvl, messages, version):
    text = room_text(version)
    room = lm.compiled(kvl, messages, text)
    assert decompile(kvl, "retrieveDataRoom", retrieval(messages, room, text.encode())) is not None
    other = lm.compiled(kvl, messages, room_text(version, name="Other"))
    assert decompile_error(kvl, "retrieveDataRoom", retrieval(messages, other, text.encode())).startswith(
        "The recompiled Media VUD representation did not reproduce")


# --- the record --------------------------------------------------------------

def written(kvl, text):
    return json.loads(kvl.create_lookalike_media_data_room_serialized(text))


def test_record_reads_in_any_order_and_writes_every_key(kvl, version):
    value = record(hashMatchingIdWith="SHA256_HEX")
    shuffled = dict(reversed(list(value.items())))
    shuffled["unknown"] = {"nested": [1, {"deep": None}]}
    text = json.dumps({version: shuffled})
    out = kvl.create_lookalike_media_data_room_serialized(text[:-2] + ',"unknown":5}}')
    assert out == json.dumps({version: value}, separators=(",", ":"))
    assert kvl.create_lookalike_media_data_room_serialized(out) == out
    missing, null = dict(record()), record()
    del missing["hashMatchingIdWith"]
    for given in (missing, null):
        out = kvl.create_lookalike_media_data_room_serialized(json.dumps({version: given}))
        assert out.endswith('"matchingIdFormat":"STRING","hashMatchingIdWith":null}}')
    as_array = json.dumps({version: list(value.values())})
    assert written(kvl, as_array) == {version: value}


def record_error(kvl, text):
    with pytest.raises(OSError) as info:
        kvl.create_lookalike_media_data_room_serialized(text)
    return str(info.value).split(": ", 1)[1]


def test_record_errors(kvl, version):
    name = "LookalikeMediaDataRoomV" + version[1]
    base = json.dumps(record())[:-1]
    values = list(record().values())
    cases = [
        (f'{{"{version}":5}}', f"invalid type: integer `5`, expected struct {name} at line 1 column 7"),
        (f'{{"{version}":"x"}}', f'invalid type: string "x", expected struct {name}'),
        (f'{{"{version}":{base},"id":"flat-room"}}}}', "duplicate field `id`"),
        (f'{{"{version}":{{"id":"x"}}}}', "missing field `name`"),
        (json.dumps({version: {k: v for k, v in record().items() if k != "enableOverlapInsights"}}),
         "missing field `enableOverlapInsights`"),
        (json.dumps({version: record(enableAuditLogRetrieval=1)}), "invalid type: integer `1`, expected a boolean"),
        (json.dumps({version: record(publisherEmails=PUB)}), f'invalid type: string "{PUB}", expected a sequence'),
        (json.dumps({version: record(publisherEmails=[1])}), "invalid type: integer `1`, expected a string"),
        (json.dumps({version: values[:18]}), f"invalid length 18, expected struct {name} with 19 elements"),
        (json.dumps({version: values + [None]}), "trailing characters"),
        (json.dumps({version: values})[:-2] + ",]}", "trailing comma"),
        (f'{{"{version}":', "EOF while parsing a value"),
    ]
    for text, message in cases:
        got = record_error(kvl, text)
        assert got.startswith(message) and " at line " in got, (text[:60], got)
    assert kvl.create_lookalike_media_data_room_serialized(json.dumps({version: record(publisherEmails=[],
                                                                                         mainPublisherEmail="")})) \
        .count('"publisherEmails":[]') == 1


def test_record_from_bytes_checks_utf8(kvl, messages, version):
    text = room_text(version)
    room = lm.compiled(kvl, messages, text)
    bad = text.replace('"Flat room"', '"Flat \\u00e9"').encode().replace(b"\\u00e9", b"\xe9")
    assert decompile_error(kvl, "retrieveDataRoom", retrieval(messages, room, bad)).startswith(
        "invalid unicode code point")
    # In a skipped value the bytes are not looked at.
    skipped = text[:-2].encode() + b',"skipped":"\xe9"}}'
    assert decompile(kvl, "retrieveDataRoom", retrieval(messages, room, skipped)) is not None
    # Given as text, the same room is no UTF-8 question.
    assert lm.element_ids(lm.compiled(kvl, messages, room_text(version, name="Flat \u00e9")))[0] == lm.DRIVER_ID

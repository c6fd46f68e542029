# Lookalike media rooms with compute versions 0 to 3 compiled into data
# rooms, decoded independently by the protobuf runtime: element order per
# feature combination, node settings, permissions, role checks and the
# differences between the versions.
import gzip
import io
import json
import tarfile

import pytest

import lm_rooms as lm

DEBUG = "ENABLE_DEBUG_MODE"
QUALITY = "ENABLE_MODEL_PERFORMANCE_EVALUATION"
RATE = "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"
AUDIT = "ENABLE_AUDIT_LOG_RETRIEVAL"
DEV = "ENABLE_DEV_COMPUTATIONS"

VALIDATION = ["__validation_script", "__validation_check", "audiences_validation_config", "audiences_validation",
              "audiences_validation_report", "audiences_validation_check"]
BASE = (["attestation_specification-velmora.driver", "attestation_specification-velmora.python", "audiences"]
        + VALIDATION + ["matching", "segments", "demographics", "embeddings", "activated_audiences.json",
                        "ingest_demographics_script", "ingest_demographics", "ingest_segments_script", "ingest_segments",
                        "ingest_embeddings_script", "ingest_embeddings", "ingest_audiences_script", "ingest_audiences",
                        "ingest_matching_script", "ingest_matching", "ingest_audiences_report", "zv_media_vud",
                        "lm_vud_config.json"]
        + [n for c in ["compute_relevant_users", "overlap_basic", "consentless_overlap_insights", "prepare_training_data",
                       "score_users", "create_activated_audiences"] for n in (c + "_script.py", c)]
        + ["get_lookalike_audience_script.py", "requested_audience.json", "get_lookalike_audience"]
        + [n for c in ["modelled_audience_insights", "modelled_audience_insights_view", "view_activated_audiences",
                       "view_published_activated_audiences", "compute_audience_sizes"] for n in (c + "_script.py", c)])
QUALITY_NODES = ["retrieve_model_quality_report_script.py", "retrieve_model_quality_report"]
DEBUG_NAMES = ["compute_relevant_users", "prepare_training_data", "score_users", "ingest_matching", "ingest_audiences",
               "ingest_demographics", "ingest_embeddings", "ingest_segments", "overlap_basic", "compute_audience_sizes",
               "consentless_overlap_insights", "modelled_audience_insights", "create_activated_audiences"]
USERS = ["permission_advertiser_advertiser@adv.example", "permission_publisher_publisher@pub.example",
         "permission_observer_observer@obs.example", "permission_agency_agency@agency.example"]

# The main permissions of each role, in order, without any feature.
ADVERTISER = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
              "ExecuteComputePermission:consentless_overlap_insights",
              "RetrieveComputeResultPermission:consentless_overlap_insights",
              "ExecuteComputePermission:compute_audience_sizes", "RetrieveComputeResultPermission:compute_audience_sizes",
              "ExecuteComputePermission:modelled_audience_insights",
              "RetrieveComputeResultPermission:modelled_audience_insights",
              "ExecuteComputePermission:view_activated_audiences",
              "RetrieveComputeResultPermission:view_activated_audiences",
              "LeafCrudPermission:activated_audiences.json", "LeafCrudPermission:audiences",
              "ExecuteComputePermission:audiences_validation_report",
              "RetrieveComputeResultPermission:audiences_validation_report",
              "ExecuteComputePermission:ingest_audiences_report", "RetrieveComputeResultPermission:ingest_audiences_report"]
PUBLISHER = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
             "ExecuteComputePermission:consentless_overlap_insights",
             "RetrieveComputeResultPermission:consentless_overlap_insights",
             "ExecuteComputePermission:compute_audience_sizes"] + [
    f"{kind}:{node}" for node in ["modelled_audience_insights_view", "get_lookalike_audience",
                                  "view_published_activated_audiences"]
    for kind in ("ExecuteComputePermission", "RetrieveComputeResultPermission")] + [
    "LeafCrudPermission:" + leaf for leaf in ["matching", "segments", "demographics", "embeddings"]]
OBSERVER = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission",
            "ExecuteComputePermission:consentless_overlap_insights",
            "RetrieveComputeResultPermission:consentless_overlap_insights",
            "ExecuteComputePermission:compute_audience_sizes"]
AGENCY = [p for p in ADVERTISER if p not in ("LeafCrudPermission:audiences",
                                             "ExecuteComputePermission:audiences_validation_report",
                                             "RetrieveComputeResultPermission:audiences_validation_report")]
MAIN = [ADVERTISER, PUBLISHER, OBSERVER, AGENCY]


def debug_entries(names):
    return [f"{kind}:{name}{suffix}" for name in names for suffix in ("_log", "_timer_report")
            for kind in ("ExecuteComputePermission", "RetrieveComputeResultPermission")]


@pytest.fixture(params=["v1", "v2", "v3"])
def version(request):
    return request.param


@pytest.mark.parametrize("features", [
    [], [DEBUG], [DEBUG, QUALITY], [QUALITY], [RATE, AUDIT, DEV, QUALITY, DEBUG],
    # near misses switch nothing on
    ["enable_debug_mode", "ENABLE_DEBUG_MODE ", "ENABLE_DEBUG_MODES", "enable_model_performance_evaluation"],
])
def test_element_order_and_role_lists(kvl, messages, version, features):
    room = lm.compiled(kvl, messages, lm.stored(features, version))
    quality, debug = QUALITY in features, DEBUG in features
    debug_names = DEBUG_NAMES + (["retrieve_model_quality_report"] if quality else []) if debug else []
    expected = (BASE + (QUALITY_NODES if quality else [])
                + [n + s for n in debug_names for s in ("_log", "_timer_report")]
                + ["authentication_method"] + USERS)
    assert lm.element_ids(room) == expected
    switched = [(["ExecuteComputePermission:retrieve_model_quality_report",
                  "RetrieveComputeResultPermission:retrieve_model_quality_report"] if quality else [])
                + (["RetrieveAuditLogPermission"] if AUDIT in features else [])] * 4
    if DEV in features:
        switched[1] = switched[1] + ["ExecuteDevelopmentComputePermission"]
    lists = lm.user_permissions(room)
    for user, main, extra in zip(USERS, MAIN, switched):
        assert lists[user] == debug_entries(debug_names) + main + extra
    assert [len(lists[u]) for u in USERS][:4] == [len(debug_entries(debug_names)) + n + len(e)
                                                  for n, e in zip((17, 16, 5, 14), switched)]
    assert room.id == "lm-room" and room.name == room.description == "Lookalike room"
    assert room.governance_protocol.WhichOneof("policy") == "AffectedDataOwnersApprovePolicy"


@pytest.mark.parametrize("compute", ["v0", "v1", "v3"])
@pytest.mark.parametrize("features, window, count", [([RATE], 0, 0), ([RATE], 3600, 7), ([], 3600, 7)])
def test_rate_limits_on_dataset_leaves(kvl, messages, compute, features, window, count):
    room = lm.compiled(kvl, messages, lm.stored(features, compute, rateLimitPublishDataWindowSeconds=window,
                                                rateLimitPublishDataNumPerWindow=count))
    by_id = lm.elements(room)
    for leaf, required in [("audiences", True), ("matching", True), ("segments", True), ("demographics", False),
                           ("embeddings", False), ("activated_audiences.json", False)]:
        node = by_id[leaf].ComputeNode
        assert node.Leaf.is_required is required
        # Versions 0 and 1 limit the activated audiences' uploads as well.
        limited = features and (leaf != "activated_audiences.json" or compute in ("v0", "v1"))
        assert node.HasField("rate_limiting") == bool(limited), leaf
        if limited:
            # 0 is written as a present, empty window
            assert node.rate_limiting.HasField("window")
            assert (node.rate_limiting.window.time_window_seconds,
                    node.rate_limiting.window.num_max_executions) == (window, count)
    for element in room.initial_configuration.elements:
        if element.WhichOneof("element") == "ComputeNode" and element.ComputeNode.WhichOneof("node") != "Leaf":
            assert not element.ComputeNode.HasField("rate_limiting"), element.id
    parameter = by_id["requested_audience.json"].ComputeNode
    assert parameter.Parameter.is_required and not parameter.HasField("rate_limiting")


# node: (command, mounts as (path, node), extra dependencies, uses worker defaults)
ARCHIVE, CONFIG = ("zv_media_vud.tar.gz", "zv_media_vud"), ("lm_vud_config.json", "lm_vud_config.json")
CONTAINERS = {
    "ingest_audiences": (["python3", "/input/ingest.py"],
                         [("ingest.py", "ingest_audiences_script"), ("audiences", "audiences_validation"), ARCHIVE, CONFIG],
                         ["audiences_validation_check"], False),
    "ingest_demographics": (["python3", "/input/ingest.py"],
                            [("ingest.py", "ingest_demographics_script"), ("demographics", "demographics"), ARCHIVE,
                             CONFIG], [], False),
    "ingest_matching": (["python3", "/input/ingest.py"],
                        [("ingest.py", "ingest_matching_script"), ("ingest_audiences", "ingest_audiences"),
                         ("matching", "matching"), ARCHIVE, CONFIG], [], False),
    "get_lookalike_audience": (["python3", "/input/run.py"],
                               [("run.py", "get_lookalike_audience_script.py"),
                                ("activated_audiences.json", "activated_audiences.json"),
                                ("requested_audience.json", "requested_audience.json"),
                                ("create_activated_audiences", "create_activated_audiences"), ARCHIVE, CONFIG], [], True),
    "modelled_audience_insights": (["python3", "/input/run.py"],
                                   [("run.py", "modelled_audience_insights_script.py")]
                                   + [(n, n) for n in ["create_activated_audiences", "ingest_segments",
                                                       "ingest_demographics", "compute_relevant_users"]]
                                   + [ARCHIVE, CONFIG], [], False),
    "modelled_audience_insights_view": (["python3", "/input/run.py"],
                                        [("run.py", "modelled_audience_insights_view_script.py"),
                                         ("modelled_audience_insights", "modelled_audience_insights"),
                                         ("activated_audiences.json", "activated_audiences.json"), CONFIG], [], True),
    "view_published_activated_audiences": (["python3", "/input/view.py"],
                                           [("view.py", "view_published_activated_audiences_script.py"),
                                            ("activated_audiences.json", "activated_audiences.json"), CONFIG], [], True),
    "compute_audience_sizes": (["python3", "/input/run.py"],
                               [("run.py", "compute_audience_sizes_script.py"), ("score_users", "score_users"), ARCHIVE,
                                CONFIG], [], True),
    "prepare_training_data": (["python3", "/input/run.py"],
                              [("run.py", "prepare_training_data_script.py")]
                              + [(n, n) for n in ["ingest_demographics", "ingest_segments", "ingest_embeddings",
                                                  "compute_relevant_users", "ingest_matching", "overlap_basic"]]
                              + [ARCHIVE, CONFIG], [], False),
    "retrieve_model_quality_report": (["python3", "/input/run.py"],
                                      [("run.py", "retrieve_model_quality_report_script.py"),
                                       ("score_users", "score_users"), ARCHIVE, CONFIG], [], True),
}
COPY_OUT = {
    "ingest_audiences_report": ("ingest_audiences", ["cp", "/input/upstream/report.json", "/output/report.json"]),
    "score_users_log": ("score_users",
                        ["sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"]),
    "score_users_timer_report": ("score_users",
                                 ["sh", "-c", "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"]),
}


@pytest.mark.parametrize("debug", [False, True])
def test_container_and_copy_out_nodes(kvl, messages, version, debug):
    room = lm.compiled(kvl, messages, lm.stored([DEBUG, QUALITY] if debug else [QUALITY], version))
    by_id = lm.elements(room)
    for name, (command, mounts, extra, defaults) in CONTAINERS.items():
        branch = by_id[name].ComputeNode.Branch
        image = lm.static_image(messages, by_id[name])
        assert list(image.command) == command, name
        assert [(m.path, m.dependency) for m in image.mount_points] == mounts, name
        assert list(branch.dependencies) == [m[1] for m in mounts] + extra, name
        assert image.output_path == "/output"
        assert (image.enable_logs_on_error, image.enable_logs_on_success) == (debug, debug), name
        assert image.HasField("minimum_container_memory_size") is not defaults, name
        assert image.HasField("extra_chunk_cache_size_to_available_memory_ratio") is not defaults, name
        if not defaults:
            assert image.minimum_container_memory_size == 2 ** 31
            assert image.extra_chunk_cache_size_to_available_memory_ratio == 1.0
        assert not image.HasField("proxy_configuration")
        assert branch.output_format == 1 and branch.protocol.version == 2
        assert branch.attestation_specification_id == lm.PYTHON_ID
    for name, (upstream, command) in COPY_OUT.items():
        if name not in by_id:
            assert not debug and name.startswith("score_users")
            continue
        image = lm.static_image(messages, by_id[name])
        assert list(image.command) == command
        assert [(m.path, m.dependency) for m in image.mount_points] == [("upstream", upstream)]
        assert list(by_id[name].ComputeNode.Branch.dependencies) == [upstream]
        assert image.enable_logs_on_error and image.enable_logs_on_success
        assert not image.HasField("minimum_container_memory_size")
    for name in ("zv_media_vud", "lm_vud_config.json", "ingest_audiences_script", "score_users_script.py"):
        branch = by_id[name].ComputeNode.Branch
        assert (list(branch.dependencies), branch.output_format, branch.protocol.version) == ([], 0, 1)
        assert branch.attestation_specification_id == lm.DRIVER_ID
        assert by_id[name].ComputeNode.node_name == name


@pytest.mark.parametrize("changes, features, expected", [
    ({}, [], {"modelEvaluation": None, "enableDebugMode": False}),
    ({"enableDebugMode": True, "modelEvaluation": {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": []}}, [],
     {"modelEvaluation": {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": []}, "enableDebugMode": True}),
    # the file follows the compute, the debug nodes the features
    ({}, [DEBUG], {"modelEvaluation": None, "enableDebugMode": False}),
])
def test_room_configuration_file(kvl, messages, changes, features, expected):
    room = lm.compiled(kvl, messages, lm.stored(features, **changes))
    content = lm.static_content(messages, lm.elements(room)["lm_vud_config.json"])
    assert content == json.dumps(expected, separators=(",", ":")).encode()


@pytest.mark.parametrize("changes, matching_format", [
    ({}, "STRING"), ({"matchingIdFormat": "EMAIL"}, "EMAIL"),
    ({"matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX"}, "HASH_SHA256_HEX"),
])
def test_audiences_validation_format(kvl, messages, changes, matching_format):
    room = lm.compiled(kvl, messages, lm.stored([], **changes))
    config = json.loads(lm.static_content(messages, lm.elements(room)["audiences_validation_config"]))
    columns = config["config"]["columns"]
    assert [(c["name"], c["formatType"]) for c in columns] == [("matching_id", matching_format),
                                                               ("audience_type", "STRING")]


def test_versions_differ_only_in_three_static_nodes(kvl, messages):
    features = [DEBUG, QUALITY, RATE, AUDIT, DEV]
    rooms = {v: lm.compiled(kvl, messages, lm.stored(features, v)) for v in ("v2", "v3")}
    v2, v3 = (list(rooms[v].initial_configuration.elements) for v in ("v2", "v3"))
    assert [e.id for e in v2] == [e.id for e in v3]
    differing = [a.id for a, b in zip(v2, v3) if a != b]
    assert differing == ["zv_media_vud", "consentless_overlap_insights_script.py",
                         "modelled_audience_insights_script.py"]
    for version, room in rooms.items():
        by_id = lm.elements(room)
        for script in ("consentless_overlap_insights_script.py", "modelled_audience_insights_script.py"):
            text = lm.static_content(messages, by_id[script]).decode()
            if version == "v2":
                assert "ROUND_COUNTS_TO = 100" in text and "round_counts_to=ROUND_COUNTS_TO," in text
                assert "add_noise" not in text
            else:
                assert "add_noise=True," in text and "ROUND_COUNTS_TO" not in text
        archive = lm.static_content(messages, by_id["zv_media_vud"])
        assert archive[:2] == b"\x1f\x8b"
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            members = {m.name: m for m in tar.getmembers()}
            assert all(n.startswith("zv_media_vud/") and m.mode == 0o644 and m.mtime == 0 and m.uid == 0
                       for n, m in members.items())
            version_part = tar.extractfile("zv_media_vud/release.py").read().decode()
        assert f'Release(family="lookalike_media", version={version[1]},' in version_part


def test_authentication_and_attestation_elements(kvl, messages, version):
    room = lm.compiled(kvl, messages, lm.stored([], version))
    by_id = lm.elements(room)
    method = by_id["authentication_method"].AuthenticationMethod
    assert method.zv_pki.root_certificate_pem.startswith(b"-----BEGIN CERTIFICATE-----")
    assert not method.HasField("personal_pki") and not method.HasField("vud_secret")
    assert all(u.UserPermission.authentication_method_id == "authentication_method"
               for u in room.initial_configuration.elements if u.WhichOneof("element") == "UserPermission")
    spec = messages["attestation.AttestationSpecification"]()
    import base64
    spec.ParseFromString(lm.unframe(base64.b64decode(lm.DRIVER["attestationProtoBase64"])))
    assert by_id[lm.DRIVER_ID].AttestationSpecification == spec


ADV, PUB = "advertiser@adv.example", "publisher@pub.example"


@pytest.mark.parametrize("changes, message", [
    ({"advertiserEmails": []}, f"User {ADV} is set as the main advertiser, however is not listed in the advertiser list []"),
    ({"advertiserEmails": ['x"y', "b\\c"], "publisherEmails": []},
     f'User {ADV} is set as the main advertiser, however is not listed in the advertiser list ["x\\"y", "b\\\\c"]'),
    ({"publisherEmails": ["Publisher@pub.example"]},
     f'User {PUB} is set as the main publisher, however is not listed in the publisher list ["Publisher@pub.example"]'),
    ({"publisherEmails": [PUB, ADV]}, f"User {ADV} cannot have multiple roles"),
    ({"observerEmails": ["same@x"], "agencyEmails": ["same@x"]}, "User same@x cannot have multiple roles"),
    # the node graph fails first
    ({"advertiserEmails": [], "driverEnclaveSpecification": dict(lm.DRIVER, attestationProtoBase64="a-b_")},
     "Failed to decode attestation specification: Invalid byte 45, offset 1."),
    ({"pythonEnclaveSpecification": dict(lm.PYTHON, attestationProtoBase64="BQ==")},
     "failed to decode Protobuf message: "),
])
@pytest.mark.parametrize("compute", ["v0", "v1", "v2", "v3"])
def test_compile_errors(kvl, compute, changes, message):
    with pytest.raises(OSError) as info:
        kvl.compile_lookalike_media_data_room_serialized(lm.stored([], compute, **changes))
    assert str(info.value).startswith("Failed to compile LAL VUD: " + message), str(info.value)


def test_users_are_compared_exactly_and_repeated(kvl, messages):
    room = lm.compiled(kvl, messages, lm.stored([], publisherEmails=[PUB, PUB, "Advertiser@adv.example"],
                                                observerEmails=[], agencyEmails=[]))
    ids = [i for i in lm.element_ids(room) if i.startswith("permission_")]
    assert ids == ["permission_advertiser_" + ADV, "permission_publisher_" + PUB, "permission_publisher_" + PUB,
                   "permission_publisher_Advertiser@adv.example"]


V0_COMPUTATIONS = ["compute_relevant_users", "overlap_basic", "consentless_overlap_insights", "score_users",
                   "create_activated_audiences", "get_lookalike_audience", "modelled_audience_insights",
                   "modelled_audience_insights_view", "view_activated_audiences",
                   "view_published_activated_audiences", "compute_audience_sizes"]
V0_BASE = (BASE[:BASE.index("lm_vud_config.json")] + ["media_data_room_config.json"]
           + [n for c in V0_COMPUTATIONS
              for n in ([c + "_script.py", "requested_audience.json", c] if c == "get_lookalike_audience"
                        else [c + "_script.py", c])])
V0_PACKAGE = ("zv_media_vud-0.3.0.tar.gz", "zv_media_vud")
# node: (script mount, mounts between the script and the package, package, uses worker defaults)
V0_CONTAINERS = {
    "ingest_audiences": (("ingest.py", "ingest_audiences_script"), [("audiences", "audiences_validation")], True,
                         False),
    "ingest_matching": (("ingest.py", "ingest_matching_script"),
                        [("ingest_audiences", "ingest_audiences"), ("matching", "matching")], True, False),
    "score_users": (("run.py", "score_users_script.py"),
                    [(n, n) for n in ["ingest_demographics", "ingest_segments", "ingest_embeddings",
                                      "compute_relevant_users", "ingest_matching", "overlap_basic"]], True, True),
    "modelled_audience_insights_view": (("run.py", "modelled_audience_insights_view_script.py"),
                                        [("modelled_audience_insights", "modelled_audience_insights"),
                                         ("activated_audiences.json", "activated_audiences.json")], False, True),
    "view_published_activated_audiences": (("view.py", "view_published_activated_audiences_script.py"),
                                           [("activated_audiences.json", "activated_audiences.json")], False, True),
    "consentless_overlap_insights": (("run.py", "consentless_overlap_insights_script.py"),
                                     [(n, n) for n in ["compute_relevant_users", "ingest_audiences", "ingest_matching",
                                                       "ingest_demographics", "ingest_segments"]], True, False),
}


@pytest.mark.parametrize("features", [[], [RATE, AUDIT, DEV], [DEBUG, QUALITY, AUDIT]])
def test_compute_v0_graph(kvl, messages, features):
    # Version 0 follows neither the debug nor the model evaluation features.
    room = lm.compiled(kvl, messages, lm.stored(features, "v0"))
    assert lm.element_ids(room) == V0_BASE + ["authentication_method"] + USERS
    assert len(V0_BASE) - len(VALIDATION) == 44
    switched = [["RetrieveAuditLogPermission"] if AUDIT in features else []] * 4
    if DEV in features:
        switched[1] = switched[1] + ["ExecuteDevelopmentComputePermission"]
    lists = lm.user_permissions(room)
    assert [lists[u] for u in USERS] == [m + e for m, e in zip(MAIN, switched)]
    by_id = lm.elements(room)
    for name, (script, mounts, package, defaults) in V0_CONTAINERS.items():
        image = lm.static_image(messages, by_id[name])
        expected = [script] + mounts + ([V0_PACKAGE] if package else [])
        assert [(m.path, m.dependency) for m in image.mount_points] == expected, name
        assert list(image.command) == ["python3", "/input/" + script[0]], name
        extra = ["audiences_validation_check"] if name == "ingest_audiences" else []
        assert list(by_id[name].ComputeNode.Branch.dependencies) == [m[1] for m in expected] + extra, name
        assert not image.enable_logs_on_error and not image.enable_logs_on_success, name
        assert image.HasField("minimum_container_memory_size") is not defaults, name
    assert lm.static_content(messages, by_id["media_data_room_config.json"]) == b"{}"
    archive = lm.static_content(messages, by_id["zv_media_vud"])
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        assert all(n.startswith("zv_media_vud-0.3.0/zv_media_vud/") for n in tar.getnames())
    assert archive[3] & 8 and archive[10:].startswith(b"zv_media_vud-0.3.0.tar\0")  # the gzip header's name
    report = lm.static_image(messages, by_id["ingest_audiences_report"])
    assert report.enable_logs_on_error and list(report.command)[0] == "cp"


def test_compute_versions_differ_where_their_scripts_and_package_do(kvl, messages):
    features = [DEBUG, QUALITY, RATE, AUDIT, DEV]
    rooms = {v: list(lm.compiled(kvl, messages, lm.stored(features, v)).initial_configuration.elements)
             for v in ("v0", "v1", "v2")}
    v1, v2 = rooms["v1"], rooms["v2"]
    assert [e.id for e in v1] == [e.id for e in v2]
    assert [a.id for a, b in zip(v1, v2) if a != b] == [
        "activated_audiences.json", "zv_media_vud", "compute_relevant_users_script.py", "overlap_basic_script.py",
        "consentless_overlap_insights_script.py", "prepare_training_data_script.py", "score_users_script.py",
        "create_activated_audiences_script.py", "get_lookalike_audience_script.py"]
    v1_ids, v0_ids = [e.id for e in v1], [e.id for e in rooms["v0"]]
    assert [i for i in v1_ids if i not in v0_ids] == (
        ["lm_vud_config.json", "prepare_training_data_script.py", "prepare_training_data"] + QUALITY_NODES
        + [n + s for n in DEBUG_NAMES + ["retrieve_model_quality_report"] for s in ("_log", "_timer_report")])
    assert [i for i in v0_ids if i not in v1_ids] == ["media_data_room_config.json"]
    scripts = {v: lm.static_content(messages, next(e for e in rooms[v] if e.id == "score_users_script.py")).decode()
               for v in ("v0", "v1")}
    assert 'PACKAGE = "zv_media_vud-0.3.0"' in scripts["v0"] and "lm_vud_config" not in scripts["v0"]
    assert '"/input/zv_media_vud.tar.gz"' in scripts["v1"] and "with_stringified_types" in scripts["v1"]


def test_compute_v1_configuration_and_unknown_records(kvl, messages):
    evaluation = {"preScopeMerge": ["JACCARD", "ROC_CURVE"], "postScopeMerge": []}
    room = lm.compiled(kvl, messages, lm.stored([], "v1", modelEvaluation=evaluation, enableDebugMode=True))
    assert json.loads(lm.static_content(messages, lm.elements(room)["lm_vud_config.json"])) == {
        "modelEvaluation": evaluation, "enableDebugMode": True}
    # A v1 record without "enableDebugMode" does not read: the compute is unknown.
    with pytest.raises(OSError) as info:
        kvl.compile_lookalike_media_data_room_serialized(lm.stored([], "v1", enableDebugMode=None))
    assert "Encountered an unknown compute version that is not known to this version of the compiler" in str(
        info.value)

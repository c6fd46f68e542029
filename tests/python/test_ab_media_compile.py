# Compiled audience builder rooms of compute versions 4 to 7, decoded by
# the protobuf runtime: element order, ids, mounts, worker configurations
# and permissions by feature, the role checks, the attestation errors, and
# the differences between the versions.
import base64
import json

import pytest

import ab_rooms
import ds_rooms
from ab_compile import (FIXED_CONTAINERS, LEGACY, MODEL_QUALITY, ROLES, VERSIONS, compile_room,
                        expected_permissions, expected_skeleton, stored_room)

COMPILE = "Failed to compile Audience Builder VUD: "

ALL = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
       "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE",
       "ENABLE_DATA_PARTNER", "ENABLE_TIMER_REPORT", "ENABLE_EXCLUDE_SEED_AUDIENCE",
       "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES", "ENABLE_DROP_INVALID_ROWS",
       "ENABLE_PUBLISHER_DATASET_VALIDATION", "FIXED_VALIDATION_DROP_DUPLICATES_BUG",
       "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS"]

COMBINATIONS = [
    [],
    ["ENABLE_INSIGHTS"],
    ["ENABLE_REMARKETING"],
    ["ENABLE_RULE_BASED_AUDIENCES", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"],
    ["ENABLE_LOOKALIKE_AUDIENCES"],
    ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_REMARKETING"],
    ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"],
    ["ENABLE_DEBUG_MODE"],
    ["ENABLE_MODEL_PERFORMANCE_EVALUATION"],
    ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_LOOKALIKE_AUDIENCES"],
    ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_DEBUG_MODE", "ENABLE_DATA_PARTNER"],
    ["ENABLE_DATA_PARTNER", "ENABLE_INSIGHTS", "ENABLE_DROP_INVALID_ROWS"],
    ALL,
]


def error_of(kvl, stored):
    with pytest.raises(OSError) as info:
        kvl.compile_ab_media_vud_serialized(json.dumps(stored))
    return info.value.args[0]


@pytest.mark.parametrize("version", LEGACY + VERSIONS)
@pytest.mark.parametrize("features", COMBINATIONS, ids=lambda f: "+".join(x[7:11] for x in f) or "none")
def test_elements_and_permissions_by_feature(kvl, messages, version, features):
    room = compile_room(kvl, messages, stored_room(version, features))
    expected, _ = expected_skeleton(features, version)
    granted = expected_permissions(features, version)
    users = ["permission_advertiser_adv@x.io", "permission_publisher_pub@x.io", "permission_observer_obs@x.io",
             "permission_agency_agy@x.io"]
    if "ENABLE_DATA_PARTNER" in features:
        users.append("permission_data_partner_dp@x.io")
    if granted["model_quality"]:
        users.append("permission_velmora_" + MODEL_QUALITY)
    assert room.skeleton() == expected + users
    assert len(set(room.ids)) == len(room.ids)
    # Every dependency and every mount names an element of the room.
    assert ds_rooms.unresolved_dependencies(room.data, classes=messages) == []
    for element_id in users:
        role = next(r for r in ROLES if element_id.startswith(f"permission_{r if r != 'model_quality' else 'velmora'}_"))
        assert room.permissions(element_id) == granted[role], role
        assert room.by_id[element_id].UserPermission.authentication_method_id == "authentication_method"


def test_room_without_features_permission_counts(kvl, messages):
    room = compile_room(kvl, messages, stored_room("v7", []))
    counts = [len(room.permissions(e)) for e in room.ids if e.startswith("permission_")]
    assert counts == [13, 21, 9, 10, 2]
    assert room.room.id == "room-1" and room.room.description == room.room.name
    assert room.room.governance_protocol.WhichOneof("policy") == "AffectedDataOwnersApprovePolicy"
    auth = room.by_id["authentication_method"].AuthenticationMethod
    assert auth.zv_pki.root_certificate_pem == b"-----BEGIN CERTIFICATE-----\n"
    assert not auth.HasField("personal_pki") and not auth.HasField("vud_secret")


@pytest.mark.parametrize("version", VERSIONS)
def test_containers_statics_and_debug_flags(kvl, messages, version):
    plain = compile_room(kvl, messages, stored_room(version, ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_REMARKETING"]))
    debug = compile_room(kvl, messages, stored_room(version, ["ENABLE_LOOKALIKE_AUDIENCES", "enable_debug_mode",
                                                              "ENABLE_DEBUG_MODE", "ENABLE_REMARKETING"]))
    image = plain.image("compute_overlap")
    assert list(image.command) == ["bash", "/input/env_activation.sh", "/input/run.py"]
    assert plain.mounts("compute_overlap") == [
        ("run.py", "compute_overlap_script.py"), ("ingest_matching", "matching_validation"),
        ("ingest_audiences", "audiences_validation"), ("zv_media_vud.tar.gz", "zv_media_vud"),
        ("custom_environment", "zv_media_vud_python_env_create"),
        ("env_activation.sh", "compute_overlap_env_activation_script")]
    assert list(plain.branch("compute_overlap").dependencies) == [d for _, d in plain.mounts("compute_overlap")]
    assert image.output_path == "/output"
    assert not image.enable_logs_on_error and not image.enable_logs_on_success
    assert not image.HasField("minimum_container_memory_size")
    assert debug.image("compute_overlap").enable_logs_on_error and debug.image("compute_overlap").enable_logs_on_success
    branch = plain.branch("compute_overlap")
    assert branch.output_format == 1 and branch.protocol.version == 2
    assert branch.attestation_specification_id == "attestation_specification-python"
    script = plain.branch("compute_overlap_script.py")
    assert script.output_format == 0 and script.protocol.version == 1 and not script.dependencies
    assert script.attestation_specification_id == "attestation_specification-driver"
    # Special script paths and mounts.
    assert list(plain.image("get_audiences_for_publisher").command)[2] == "/input/view.py"
    assert plain.mounts("get_audiences_for_publisher")[0] == ("view.py", "get_audiences_for_publisher_script.py")
    assert list(plain.image("ingest_embeddings").command)[2] == "/input/ingest.py"
    assert plain.mounts("ingest_embeddings")[:4] == [
        ("ingest.py", "ingest_embeddings_script"), ("embeddings", "embeddings"),
        ("zv_media_vud.tar.gz", "zv_media_vud"), ("config.json", "config.json")]
    # The lookalike user list mounts the overlap only with remarketing or rule-based audiences.
    assert plain.mounts("get_audience_user_list_for_publisher_lal")[6] == ("compute_overlap", "compute_overlap")
    lal_only = compile_room(kvl, messages, stored_room(version, ["ENABLE_LOOKALIKE_AUDIENCES"]))
    assert lal_only.mounts("get_audience_user_list_for_publisher_lal")[5:7] == [
        ("config.json", "config.json"), ("custom_environment", "zv_media_vud_python_env_create")]
    # The log nodes copy one file of their container's output.
    log = debug.image("score_users_log")
    assert list(log.command) == ["sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"]
    assert [(m.path, m.dependency) for m in log.mount_points] == [("upstream", "score_users")]
    assert log.enable_logs_on_error and log.enable_logs_on_success
    assert list(debug.branch("score_users_log").dependencies) == ["score_users"]
    assert list(debug.image("score_users_timer_report").command)[2] == \
        "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"
    for parameter in ("generate_audience.json", "lal_audience.json"):
        assert plain.by_id[parameter].ComputeNode.Parameter.is_required


def test_configuration_file_leaves_and_rate_limits(kvl, messages):
    features = ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES", "ENABLE_INSIGHTS"]
    room = compile_room(kvl, messages, stored_room("v7", features))
    config = room.static_content("config.json").decode()
    assert config == ('{"modelEvaluation":{"preScopeMerge":["JACCARD","JACCARD","ROC_CURVE"],"postScopeMerge":[]},'
                      '"enableDebugMode":false,"enableRemarketing":false,"enableInsights":true,'
                      '"enableLookalikeAudiences":false,"enableHideAbsoluteAudienceSizes":true,'
                      '"enableRuleBasedAudiences":false}')
    leaves = {}
    for leaf in ("audiences", "matching", "segments", "demographics", "embeddings", "audiences.json"):
        node = room.by_id[leaf].ComputeNode
        window = node.rate_limiting.window if node.HasField("rate_limiting") else None
        leaves[leaf] = (node.Leaf.is_required, window and (window.time_window_seconds, window.num_max_executions))
    assert leaves == {"audiences": (True, (60, 3)), "matching": (True, (60, 3)), "segments": (False, (60, 3)),
                      "demographics": (False, (60, 3)), "embeddings": (False, (60, 3)), "audiences.json": (False, None)}
    plain = compile_room(kvl, messages, stored_room("v7", [], modelEvaluation=None))
    assert plain.static_content("config.json") == (
        b'{"modelEvaluation":null,"enableDebugMode":false,"enableRemarketing":false,"enableInsights":false,'
        b'"enableLookalikeAudiences":false,"enableHideAbsoluteAudienceSizes":false,"enableRuleBasedAudiences":false}')
    assert not plain.by_id["audiences"].ComputeNode.HasField("rate_limiting")
    assert plain.static_content("zv_media_vud_python_env_requirements").decode().endswith("howso-engine==30.0.8")


def _bad_spec(text):
    return dict(ab_rooms.DRIVER, attestationProtoBase64=text)


ROLE_ERRORS = [
    (dict(advertiserEmails=[]), [], 'User adv@x.io is set as the main advertiser, however is not listed in the '
                                    'advertiser list []'),
    (dict(advertiserEmails=["a\"b@x.io", "Adv@x.io"], publisherEmails=[]), [],
     'User adv@x.io is set as the main advertiser, however is not listed in the advertiser list '
     '["a\\"b@x.io", "Adv@x.io"]'),
    (dict(publisherEmails=["other@x.io"]), [],
     'User pub@x.io is set as the main publisher, however is not listed in the publisher list ["other@x.io"]'),
    (dict(observerEmails=["agy@x.io"]), [], "User agy@x.io cannot have multiple roles"),
    (dict(agencyEmails=["pub@x.io"]), [], "User pub@x.io cannot have multiple roles"),
    (dict(dataPartnerEmails=None), ["ENABLE_DATA_PARTNER"], "Data partner emails not provided"),
    # The node graph fails before the roles are checked.
    (dict(advertiserEmails=[], driverEnclaveSpecification=_bad_spec("!AAA")), [],
     "Failed to decode attestation specification: Invalid byte 33, offset 0."),
    (dict(pythonEnclaveSpecification=_bad_spec("AAAAA")), [],
     "Failed to decode attestation specification: Encoded text cannot have a 6-bit remainder."),
    (dict(pythonEnclaveSpecification=_bad_spec("AB==")), [],
     "Failed to decode attestation specification: Invalid last symbol 66, offset 1."),
]


@pytest.mark.parametrize("version", LEGACY + VERSIONS)
@pytest.mark.parametrize("changes, features, message", ROLE_ERRORS)
def test_refused_rooms(kvl, version, changes, features, message):
    assert error_of(kvl, stored_room(version, features, **changes)) == COMPILE + message


@pytest.mark.parametrize("version", LEGACY + VERSIONS)
def test_attestation_that_is_not_a_message(kvl, version):
    broken = _bad_spec(base64.b64encode(b"\x05\x0a").decode())
    assert error_of(kvl, stored_room(version, [], pythonEnclaveSpecification=broken)).startswith(
        COMPILE + "failed to decode Protobuf message: ")


def test_role_edge_cases(kvl, messages):
    room = compile_room(kvl, messages, stored_room(
        "v7", [], publisherEmails=["pub@x.io", "pub@x.io"], dataPartnerEmails=["pub@x.io"],
        observerEmails=["ADV@x.io"]))
    users = [e for e in room.ids if e.startswith("permission_")]
    assert users == ["permission_advertiser_adv@x.io", "permission_publisher_pub@x.io",
                     "permission_publisher_pub@x.io", "permission_observer_ADV@x.io", "permission_agency_agy@x.io",
                     "permission_velmora_" + MODEL_QUALITY]
    with_partner = compile_room(kvl, messages, stored_room("v7", ["ENABLE_DATA_PARTNER"], dataPartnerEmails=[]))
    assert not any(e.startswith("permission_data_partner_") for e in with_partner.ids)


@pytest.mark.parametrize("version", ["v0", "v7"])
def test_matching_id_format_of_hashed_rooms(kvl, messages, version):
    hashed = compile_room(kvl, messages, stored_room(version, [], hashMatchingIdWith="SHA256_HEX",
                                                     matchingIdFormat="EMAIL"))
    plain = compile_room(kvl, messages, stored_room(version, [], matchingIdFormat="EMAIL"))
    differing = {i for i in plain.ids if plain.by_id[i] != hashed.by_id.get(i)}
    assert differing and all(i.startswith(("audiences_validation", "matching_validation")) for i in differing)


def test_compile_is_deterministic(kvl):
    stored = json.dumps(stored_room("v7", ALL))
    assert kvl.compile_ab_media_vud_serialized(stored) == kvl.compile_ab_media_vud_serialized(stored)


# Scripts whose version-6 text opens its Spark session with input files.
V6_SCRIPTS = {"ingest_embeddings_script", "compute_relevant_users_script.py", "compute_overlap_script.py",
              "get_data_attributes_script.py", "compute_insights_script.py", "create_audience_user_list_script.py",
              "create_audience_user_list_lal_script.py", "get_audience_user_list_for_publisher_script.py",
              "get_audience_user_list_for_advertiser_script.py",
              "get_audience_user_list_for_publisher_lal_script.py",
              "get_audience_user_list_for_advertiser_lal_script.py", "prepare_user_data_script.py",
              "score_users_script.py", "score_users_for_model_evaluation_script.py", "zv_media_vud"}


@pytest.mark.parametrize("features", [[], ALL])
def test_version_6_differs_from_7_only_in_its_resources_and_pipelines(kvl, messages, features):
    v6 = compile_room(kvl, messages, stored_room("v6", features))
    v7 = compile_room(kvl, messages, stored_room("v7", features))
    assert v6.ids == v7.ids
    differing = {i for i in v7.ids if v6.by_id[i] != v7.by_id[i]}
    pipelines = {i for i in differing if "_validation" in i or i.startswith("__validation")}
    assert differing - pipelines == V6_SCRIPTS & set(v7.ids)
    assert pipelines


@pytest.mark.parametrize("older, newer", [("v4", "v5"), ("v5", "v6")])
@pytest.mark.parametrize("features", [[], ALL])
def test_versions_4_to_6_differ_only_in_their_package_and_pipelines(kvl, messages, older, newer, features):
    old = compile_room(kvl, messages, stored_room(older, features))
    new = compile_room(kvl, messages, stored_room(newer, features))
    outside = [[i for i in room.ids if "_validation" not in i and not i.startswith("__validation")]
               for room in (old, new)]
    assert outside[0] == outside[1]
    differing = {i for i in outside[1] if old.by_id[i] != new.by_id[i]}
    # Version 4's publisher listing fails on an audience without a status.
    listing = {"get_audiences_for_publisher_script.py"} & set(outside[1]) if older == "v4" else set()
    assert differing == {"zv_media_vud"} | listing
    pipelines = [[e for e in room.elements if e.id not in outside[1]] for room in (old, new)]
    assert pipelines[0] != pipelines[1]


def test_room_compiles_inside_publish_request_and_verifies(kvl):
    stored = stored_room("v7", ["ENABLE_INSIGHTS"])
    request = {"publishDataRoom": {"dataRoom": stored, "showOrganizationLogo": False, "requirePassword": False}}
    assert kvl.compile_ab_media_request_serialized(json.dumps(request), b"\x00")


# --- versions 0 and 1: no Python environment, only the advertiser's table validated ---

LEGACY_EMPTY = [
    "config.json", "zv_media_vud", "attestation_specification-driver", "attestation_specification-python",
    "audiences", "audiences pipeline", "matching", "segments", "demographics", "embeddings", "audiences.json",
    "ingest_demographics_script", "ingest_demographics", "ingest_segments_script", "ingest_segments",
    "ingest_embeddings_script", "ingest_embeddings", "ingest_audiences_script", "ingest_audiences",
    "ingest_matching_script", "ingest_matching", "ingest_audiences_report",
    "compute_relevant_users_script.py", "compute_relevant_users", "compute_overlap_script.py", "compute_overlap",
    "compute_overlap_statistics_script.py", "compute_overlap_statistics", "get_data_attributes_script.py",
    "get_data_attributes", "authentication_method",
    "permission_advertiser_adv@x.io", "permission_publisher_pub@x.io", "permission_observer_obs@x.io",
    "permission_agency_agy@x.io"]


@pytest.mark.parametrize("version", LEGACY)
def test_legacy_room_without_features(kvl, messages, version):
    room = compile_room(kvl, messages, stored_room(version, [], modelEvaluation=None))
    assert room.skeleton() == LEGACY_EMPTY
    assert [len(room.permissions(e)) for e in room.ids if e.startswith("permission_")] == [11, 11, 5, 6]
    assert room.permissions("permission_advertiser_adv@x.io")[-5:] == [
        ("ExecuteComputePermission", "ingest_audiences_report"),
        ("RetrieveComputeResultPermission", "ingest_audiences_report"),
        ("ExecuteComputePermission", "audiences_validation_report"),
        ("RetrieveComputeResultPermission", "audiences_validation_report"), ("LeafCrudPermission", "audiences")]
    assert room.static_content("config.json").startswith(b'{"modelEvaluation":null,"enableDebugMode":false,')
    # Only the advertiser's table is validated.
    assert not any(i.startswith(("matching_validation", "segments_validation", "demographics_validation"))
                   for i in room.ids)


@pytest.mark.parametrize("version", LEGACY)
def test_legacy_containers_ingestions_and_report(kvl, messages, version):
    features = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_REMARKETING", "ENABLE_INSIGHTS"]
    room = compile_room(kvl, messages, stored_room(version, features))
    image = room.image("compute_overlap")
    assert list(image.command) == ["python3", "/input/run.py"]
    assert room.mounts("compute_overlap") == [
        ("run.py", "compute_overlap_script.py"), ("ingest_matching", "ingest_matching"),
        ("ingest_audiences", "ingest_audiences"), ("zv_media_vud.tar.gz", "zv_media_vud")]
    assert not image.enable_logs_on_error and not image.HasField("minimum_container_memory_size")
    branch = room.branch("compute_overlap")
    assert branch.output_format == 1 and branch.attestation_specification_id == "attestation_specification-python"
    assert list(room.image("get_audiences_for_publisher").command) == ["python3", "/input/view.py"]
    # The validated audiences are ingested after their check; the other datasets as uploaded.
    assert room.mounts("ingest_audiences") == [
        ("ingest.py", "ingest_audiences_script"), ("audiences", "audiences_validation"),
        ("zv_media_vud.tar.gz", "zv_media_vud"), ("config.json", "config.json")]
    assert list(room.branch("ingest_audiences").dependencies) == [
        "ingest_audiences_script", "audiences_validation", "zv_media_vud", "config.json",
        "audiences_validation_check"]
    assert room.mounts("ingest_segments")[1] == ("segments", "segments")
    assert list(room.branch("ingest_segments").dependencies)[-1] == "config.json"
    assert room.mounts("ingest_matching") == [
        ("ingest.py", "ingest_matching_script"), ("ingest_audiences", "ingest_audiences"), ("matching", "matching"),
        ("zv_media_vud.tar.gz", "zv_media_vud"), ("config.json", "config.json")]
    report = room.image("ingest_audiences_report")
    assert list(report.command) == ["cp", "/input/upstream/report.json", "/output/report.json"]
    assert [(m.path, m.dependency) for m in report.mount_points] == [("upstream", "ingest_audiences")]
    assert report.enable_logs_on_error and report.enable_logs_on_success
    assert [d for _, d in room.mounts("compute_insights")][1:6] == [
        "compute_relevant_users", "compute_overlap", "ingest_matching", "ingest_demographics", "ingest_segments"]
    assert [d for _, d in room.mounts("create_audience_user_list")][1:6] == [
        "compute_overlap", "ingest_matching", "ingest_demographics", "ingest_segments", "ingest_embeddings"]
    assert room.mounts("get_audience_user_list_for_publisher_lal")[-1] == ("compute_overlap", "compute_overlap")
    assert len(room.mounts("get_audience_user_list_for_publisher_lal")) == 7
    assert list(room.branch("get_audience_user_list_for_publisher").dependencies) == [
        "get_audience_user_list_for_publisher_script.py", "generate_audience.json", "audiences.json",
        "create_audience_user_list", "zv_media_vud", "config.json"]


def test_legacy_debug_nodes_follow_every_container(kvl, messages):
    room = compile_room(kvl, messages, stored_room("v0", ["ENABLE_DEBUG_MODE"]))
    assert room.ids[room.ids.index("get_data_attributes") + 1:][:3] == [
        "ingest_demographics_log", "ingest_demographics_timer_report", "ingest_segments_log"]
    assert "ingest_audiences_report_log" not in room.ids and "ingest_matching_log" in room.ids
    assert list(room.image("ingest_matching").command) == ["python3", "/input/ingest.py"]
    assert room.image("ingest_matching").enable_logs_on_error


# The retrievals of both versions refuse an advertiser audience without
# remarketing: version 0 has the check version 1 added, so the two versions
# differ only in their package.
RETRIEVALS = {"get_audience_user_list_for_publisher_script.py", "get_audience_user_list_for_advertiser_script.py",
              "get_audience_user_list_for_publisher_lal_script.py",
              "get_audience_user_list_for_advertiser_lal_script.py"}


@pytest.mark.parametrize("features", [[], ALL])
def test_version_0_differs_from_1_only_in_its_package(kvl, messages, features):
    v0 = compile_room(kvl, messages, stored_room("v0", features))
    v1 = compile_room(kvl, messages, stored_room("v1", features))
    assert v0.ids == v1.ids
    differing = {i for i in v1.ids if v0.by_id[i] != v1.by_id[i]}
    assert differing == {"zv_media_vud"}
    for node in RETRIEVALS & set(v1.ids):
        assert b"remarketing is not allowed" in v0.static_content(node)


def _pipeline(element_id):
    return "_validation" in element_id or element_id.startswith("__validation")


@pytest.mark.parametrize("features", [["ENABLE_DATA_PARTNER"], ALL])
def test_version_3_differs_from_5_in_package_pipelines_and_partner_grants(kvl, messages, features):
    v3 = compile_room(kvl, messages, stored_room("v3", features))
    v5 = compile_room(kvl, messages, stored_room("v5", features))
    differing = {i for i in set(v3.ids) | set(v5.ids) if v3.by_id.get(i) != v5.by_id.get(i)}
    assert {i for i in differing if not _pipeline(i)} == {"zv_media_vud", "permission_data_partner_dp@x.io"}
    assert [i for i in v3.ids if not _pipeline(i)] == [i for i in v5.ids if not _pipeline(i)]
    partner = v3.permissions("permission_data_partner_dp@x.io")
    at = partner.index(("ExecuteComputePermission", "audiences_validation_report"))
    assert partner[at - 2:at] == [("ExecuteComputePermission", "ingest_audiences_report"),
                                  ("RetrieveComputeResultPermission", "ingest_audiences_report")]
    assert partner[:at - 2] + partner[at:] == v5.permissions("permission_data_partner_dp@x.io")
    assert "ingest_audiences_report" not in v3.ids
    assert v3.static_content("zv_media_vud") == compile_room(
        kvl, messages, stored_room("v2", features)).static_content("zv_media_vud")


def test_version_2_validates_each_dataset_in_its_own_environment(kvl, messages):
    v2 = compile_room(kvl, messages, stored_room("v2", []))
    v3 = compile_room(kvl, messages, stored_room("v3", []))
    assert [i for i in v2.ids if not _pipeline(i)] == [i for i in v3.ids if not _pipeline(i)]
    publisher = v2.permissions("permission_publisher_pub@x.io")
    env_reports = [t for k, t in publisher if t.endswith("_validation_env_report")]
    assert env_reports == [d + "_validation_env_report" for d in ("matching", "segments", "demographics")
                           for _ in range(2)]
    assert len(publisher) == 25 and len(v3.permissions("permission_publisher_pub@x.io")) == 21
    assert not any(t == "__validation_python_env_env_report" for k, t in publisher)
    assert v2.permissions("permission_advertiser_adv@x.io")[-3:] == [
        ("ExecuteComputePermission", "audiences_validation_report"),
        ("RetrieveComputeResultPermission", "audiences_validation_report"), ("LeafCrudPermission", "audiences")]


def test_legacy_rate_limits_only_the_uploaded_leaves(kvl, messages):
    room = compile_room(kvl, messages, stored_room("v1", ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"],
                                                   rateLimitPublishDataWindowSeconds=0))
    limited = {i for i in room.ids if room.by_id[i].HasField("ComputeNode")
               and room.by_id[i].ComputeNode.HasField("rate_limiting")}
    assert limited == {"audiences", "matching", "segments", "demographics", "embeddings"}
    window = room.by_id["matching"].ComputeNode.rate_limiting.window
    assert (window.time_window_seconds, window.num_max_executions) == (0, 3)

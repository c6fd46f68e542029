"""Compile of media insights rooms of compute versions 1 to 5: element ids
and order, mounts and dependencies, permissions per role, the version
differences and the refusals; the output is decoded by the protobuf runtime."""
import json

import pytest

import mi_compile as c
import mi_rooms

COMPILE = "Failed to compile Media Insights VUD: "
VERSIONS = ["v3", "v4", "v5"]
PACKAGE = [("zv_media_vud.tar.gz", "zv_media_vud"), ("lm_vud_config.json", "lm_vud_config.json")]
CONTAINER_NAMES = ["ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences", "ingest_matching",
                   "compute_relevant_users", "overlap_basic", "compute_overlap_statistics"]


def compile_room(kvl, messages, version="v5", features=(), **changes):
    data = kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, list(features), **changes)))
    return c.Room(messages, data)


def validation_ids(version):
    suffixes = ["_validation_config", "_validation", "_validation_check", "_validation_report"]
    if version not in ("v1", "v2", "v3"):
        suffixes.append("_validation_log")
    return suffixes


@pytest.mark.parametrize("version", ["v1", "v2", "v5"])
def test_a_room_without_features_has_exactly_the_base_elements_in_order(kvl, messages, version):
    room = compile_room(kvl, messages, version)
    graph = room.ids[:room.ids.index("authentication_method") + 1]
    start = graph.index("audiences") + 1
    validation = graph[start:graph.index("matching")]
    assert sorted(v for v in validation if v.startswith("audiences_")) == sorted(
        "audiences" + s for s in validation_ids(version))
    assert graph[:start] == ["lm_vud_config.json", "zv_media_vud", "attestation_specification-driver",
                             "attestation_specification-python", "audiences"]
    assert graph[start + len(validation):] == [
        "matching", "segments", "demographics", "embeddings", "activated_audiences.json",
        "ingest_demographics_script", "ingest_demographics", "ingest_segments_script", "ingest_segments",
        "ingest_embeddings_script", "ingest_embeddings", "ingest_audiences_script", "ingest_audiences",
        "ingest_matching_script", "ingest_matching", "ingest_audiences_report",
        "compute_relevant_users_script.py", "compute_relevant_users", "overlap_basic_script.py", "overlap_basic",
        "compute_overlap_statistics_script.py", "compute_overlap_statistics", "authentication_method"]
    assert room.ids[len(graph):] == ["permission_advertiser_adv@x.io", "permission_publisher_pub@x.io"]
    assert room.room.id == "room-1" and room.room.name == room.room.description == "Room one"
    assert room.room.governance_protocol.WhichOneof("policy") == "AffectedDataOwnersApprovePolicy"


BASE = ["RetrieveDataRoomPermission", "UpdateDataRoomStatusPermission", "RetrievePublishedDatasetsPermission",
        "E compute_overlap_statistics", "R compute_overlap_statistics"]
AUDIENCES = ["E ingest_audiences_report", "R ingest_audiences_report", "E audiences_validation_report",
             "R audiences_validation_report", "L audiences"]
PUBLISHER_LEAVES = ["L matching", "L segments", "L demographics", "L embeddings"]


@pytest.mark.parametrize("version", ["v2"] + VERSIONS)
def test_permissions_per_role_without_features(kvl, messages, version):
    room = compile_room(kvl, messages, version, observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"])
    observer = [p for p in BASE if p != "UpdateDataRoomStatusPermission"] + ["RetrieveAuditLogPermission"]
    assert room.permissions("permission_advertiser_adv@x.io") == BASE + ["RetrieveAuditLogPermission"] + AUDIENCES
    assert room.permissions("permission_publisher_pub@x.io") == (
        BASE + PUBLISHER_LEAVES + ["RetrieveAuditLogPermission", "ExecuteDevelopmentComputePermission"])
    assert room.permissions("permission_observer_obs@x.io") == observer
    assert room.permissions("permission_agency_agy@x.io") == observer[:1] + ["UpdateDataRoomStatusPermission"] + observer[1:]


def test_data_partner_takes_the_audiences_and_the_model_quality_account_comes_last(kvl, messages):
    features = ["ENABLE_DATA_PARTNER", "ENABLE_LOOKALIKE", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                "ENABLE_INSIGHTS", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"]
    room = compile_room(kvl, messages, features=features, dataPartnerEmails=["dp@x.io", "pub@x.io"])
    dp = room.permissions("permission_data_partner_dp@x.io")
    assert dp == room.permissions("permission_data_partner_pub@x.io")
    assert AUDIENCES == [p for p in dp if p in AUDIENCES]
    assert not set(AUDIENCES) & set(room.permissions("permission_advertiser_adv@x.io"))
    assert "E compute_insights" in dp and "R compute_insights" not in dp
    assert room.ids[-1] == "permission_velmora_model-quality@velmora.com"
    assert room.permissions(room.ids[-1]) == ["E retrieve_model_quality_report", "R retrieve_model_quality_report",
                                              "RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission"]
    advertiser = room.permissions("permission_advertiser_adv@x.io")
    assert advertiser[-2:] == ["E get_audience_user_list_for_advertiser", "R get_audience_user_list_for_advertiser"]
    # Without lookalike the evaluation feature alone grants nothing to the account.
    alone = compile_room(kvl, messages, features=["ENABLE_MODEL_PERFORMANCE_EVALUATION"])
    assert not any(i.startswith("permission_velmora_") for i in alone.ids)
    assert "retrieve_model_quality_report" not in alone.ids


# Rooms of the feature combinations, with the graph's own nodes that must
# appear (in this relative order) and those that must not.
COMBINATIONS = [
    ([], [], ["prepare_training_data", "compute_insights", "get_audience_user_list", "requested_audience.json"]),
    (["ENABLE_INSIGHTS"], ["compute_insights"], ["prepare_training_data", "get_audiences_for_advertiser"]),
    (["ENABLE_RETARGETING"], ["get_audiences_for_advertiser", "get_audiences_for_publisher",
                              "compute_available_audiences", "get_audience_user_list_script.py",
                              "requested_audience.json", "get_audience_user_list"],
     ["score_users", "persist_lookalike_audience_users"]),
    (["ENABLE_EXCLUSION_TARGETING"], ["compute_available_audiences", "get_audience_user_list"], ["score_users"]),
    (["ENABLE_LOOKALIKE"], ["prepare_training_data", "score_users", "score_users_for_model_evaluation",
                            "persist_lookalike_audience_users", "get_audiences_for_advertiser",
                            "get_audience_user_list"], ["retrieve_model_quality_report"]),
    (["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"], [], ["get_audience_user_list_for_advertiser", "get_audience_user_list"]),
    (["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
      "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE",
      "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DATA_PARTNER", "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"],
     ["prepare_training_data", "persist_lookalike_audience_users", "compute_insights",
      "get_audience_user_list", "get_audience_user_list_for_advertiser", "retrieve_model_quality_report",
      "ingest_demographics_log", "authentication_method"], []),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("features, present, absent", COMBINATIONS)
def test_every_combination_is_a_consistent_graph(kvl, messages, version, features, present, absent):
    room = compile_room(kvl, messages, version, features, dataPartnerEmails=[])
    positions = [room.ids.index(node) for node in present]
    assert positions == sorted(positions)
    assert not set(absent) & set(room.ids)
    nodes = {e.id for e in room.elements if e.WhichOneof("element") == "ComputeNode"}
    for element in room.elements:
        if element.WhichOneof("element") == "ComputeNode":
            node = element.ComputeNode
            assert node.node_name == element.id
            if node.WhichOneof("node") == "Branch":
                # every dependency, and so every mount, names a node of the room
                assert set(node.Branch.dependencies) <= nodes - {element.id}, element.id
    for container in room.containers():
        if container.startswith(("audiences_validation", "__validation")):
            continue  # the validation building block's own containers
        image = room.image(container)
        mounts = room.mounts(container)
        assert image.output_path == "/output"
        dependencies = list(room.branch(container).dependencies)
        assert dependencies[:len(mounts)] == [node for _, node in mounts], container
        assert room.branch(container).attestation_specification_id == "attestation_specification-python"
        if image.command[0] == "python3":
            script_path, = image.command[1:]
            assert (script_path[len("/input/"):], container + ("_script" if container.startswith("ingest_") else "_script.py")) == mounts[0]
            debug = "ENABLE_DEBUG_MODE" in features
            assert image.enable_logs_on_error is debug and image.enable_logs_on_success is debug
    # the debug nodes: a log and a timer report per script container, in order
    debug_nodes = [i for i in room.ids if i.endswith("_log") and not i.startswith("audiences_")]
    scripted = [i for i in room.containers() if room.image(i).command[0] == "python3"]
    assert debug_nodes == ([n + "_log" for n in scripted] if "ENABLE_DEBUG_MODE" in features else [])


@pytest.mark.parametrize("features, available, user_list, for_advertiser", [
    (["ENABLE_RETARGETING"], PACKAGE + ["overlap_basic"], ["ingest_matching", "overlap_basic"], None),
    (["ENABLE_EXCLUSION_TARGETING"], ["ingest_matching"] + PACKAGE + ["overlap_basic"],
     ["ingest_matching", "overlap_basic"], None),
    (["ENABLE_LOOKALIKE", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"], ["score_users"] + PACKAGE,
     ["ingest_matching", "persist_lookalike_audience_users"], ["ingest_matching", "persist_lookalike_audience_users"]),
    (["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"],
     ["score_users", "ingest_matching"] + PACKAGE + ["overlap_basic"],
     ["ingest_matching", "persist_lookalike_audience_users", "overlap_basic"],
     ["ingest_matching", "persist_lookalike_audience_users", "overlap_basic"]),
])
def test_audience_mounts_follow_the_features(kvl, messages, features, available, user_list, for_advertiser):
    room = compile_room(kvl, messages, features=features)
    expand = lambda names: [m if isinstance(m, tuple) else (m, m) for m in names]
    assert room.mounts("compute_available_audiences") == [
        ("run.py", "compute_available_audiences_script.py")] + expand(available)
    assert room.mounts("get_audience_user_list") == [
        ("run.py", "get_audience_user_list_script.py"), ("activated_audiences.json",) * 2,
        ("requested_audience.json",) * 2] + PACKAGE + expand(user_list)
    assert room.mounts("get_audiences_for_publisher") == [
        ("view.py", "get_audiences_for_publisher_script.py"), ("activated_audiences.json",) * 2,
        ("lm_vud_config.json",) * 2]
    if for_advertiser:
        assert room.mounts("get_audience_user_list_for_advertiser") == [
            ("run.py", "get_audience_user_list_for_advertiser_script.py"), ("get_audiences_for_advertiser",) * 2,
            ("requested_audience.json",) * 2] + PACKAGE + expand(for_advertiser)


def test_ingestion_of_the_validated_audiences(kvl, messages):
    room = compile_room(kvl, messages)
    assert room.mounts("ingest_audiences") == [("ingest.py", "ingest_audiences_script"),
                                               ("audiences", "audiences_validation")] + PACKAGE
    assert list(room.branch("ingest_audiences").dependencies) == [
        "ingest_audiences_script", "audiences_validation", "zv_media_vud", "lm_vud_config.json",
        "audiences_validation_check"]
    assert room.mounts("ingest_demographics")[1] == ("demographics", "demographics")
    report = room.image("ingest_audiences_report")
    assert list(report.command) == ["cp", "/input/upstream/report.json", "/output/report.json"]
    assert report.enable_logs_on_error and report.enable_logs_on_success


def test_configuration_file_rate_limits_and_authentication(kvl, messages):
    evaluation = {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": ["JACCARD"]}
    room = compile_room(kvl, messages, features=["ENABLE_INSIGHTS", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
                                                 "enable_debug_mode"],
                        modelEvaluation=evaluation, rateLimitPublishDataWindowSeconds=60,
                        rateLimitPublishDataNumPerWindow=0, authenticationRootCertificatePem="")
    assert room.content("lm_vud_config.json") == (
        b'{"modelEvaluation":{"preScopeMerge":["ROC_CURVE"],"postScopeMerge":["JACCARD"]},"enableDebugMode":false,'
        b'"enableRetargeting":false,"enableInsights":true,"enableLookalike":false,'
        b'"hideAbsoluteValuesFromInsights":false,"enableExclusionTargeting":false}')
    # Versions 1 and 2 have no exclusion targeting and no key for it.
    for version in ("v1", "v2"):
        old = compile_room(kvl, messages, version, ["ENABLE_EXCLUSION_TARGETING", "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"])
        assert old.content("lm_vud_config.json") == (
            b'{"modelEvaluation":{"preScopeMerge":["JACCARD","ROC_CURVE"],"postScopeMerge":[]},'
            b'"enableDebugMode":false,"enableRetargeting":false,"enableInsights":false,"enableLookalike":false,'
            b'"hideAbsoluteValuesFromInsights":true}')
    for leaf in ["audiences", "matching", "segments", "demographics", "embeddings", "activated_audiences.json"]:
        node = room.by_id[leaf].ComputeNode
        assert node.Leaf.is_required is (leaf in ("audiences", "matching"))
        if leaf == "activated_audiences.json":
            assert not node.HasField("rate_limiting")
        else:
            assert (node.rate_limiting.window.time_window_seconds, node.rate_limiting.window.num_max_executions) == (60, 0)
    method = room.by_id["authentication_method"].AuthenticationMethod
    assert method.HasField("zv_pki") and not method.HasField("personal_pki") and not method.HasField("vud_secret")
    assert method.zv_pki.root_certificate_pem == b""
    plain = compile_room(kvl, messages)
    assert not plain.by_id["audiences"].ComputeNode.HasField("rate_limiting")


@pytest.mark.parametrize("format_, hashing, column", [
    ("STRING", None, "STRING"), ("EMAIL", "SHA256_HEX", "HASH_SHA256_HEX"), ("HASH_SHA256_HEX", None, "HASH_SHA256_HEX")])
def test_the_audiences_validation_takes_the_matching_id_format(kvl, messages, format_, hashing, column):
    room = compile_room(kvl, messages, matchingIdFormat=format_, hashMatchingIdWith=hashing)
    config = json.loads(room.content("audiences_validation_config"))
    assert config == {"version": "v0", "config": {"columns": [
        {"name": "matching_id", "formatType": column, "allowNull": False},
        {"name": "audience_type", "formatType": "STRING", "allowNull": False}], "table": {}}}


ALL = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
       "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]


def test_v4_equals_v5_but_for_the_worker_package(kvl, messages):
    v4, v5 = (compile_room(kvl, messages, v, ALL) for v in ("v4", "v5"))
    assert v4.ids == v5.ids
    differing = [e4.id for e4, e5 in zip(v4.elements, v5.elements) if e4 != e5]
    assert differing == ["zv_media_vud"]
    assert c.archive_members(v4.content("zv_media_vud")).keys() == c.archive_members(v5.content("zv_media_vud")).keys()


MEMORY_V3 = {"compute_relevant_users", "overlap_basic", "compute_overlap_statistics", "prepare_training_data",
             "compute_insights", "ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences",
             "ingest_matching"}
SHARED_SCRIPTS = {"compute_overlap_statistics_script.py", "get_audiences_for_advertiser_script.py",
                  "get_audiences_for_publisher_script.py", "retrieve_model_quality_report_script.py"}


def test_v3_differs_in_validation_memory_settings_scripts_and_package(kvl, messages):
    v3, v5 = (compile_room(kvl, messages, v, ALL) for v in ("v3", "v5"))
    assert not any(i.endswith("_validation_log") for i in v3.ids)
    assert [i for i in v5.ids if i != "audiences_validation_log"] == [
        i for i in v3.ids if i != "audiences_validation_log"]
    assert v3.permissions("permission_advertiser_adv@x.io") == v5.permissions("permission_advertiser_adv@x.io")
    for container in v3.containers():
        image = v3.image(container)
        if container.startswith(("audiences_validation", "__validation")):
            continue
        expected = (2147483648, 1.0) if container in MEMORY_V3 else (0, 0.0)
        assert (image.minimum_container_memory_size, image.extra_chunk_cache_size_to_available_memory_ratio) == \
            expected, container
        assert image.HasField("minimum_container_memory_size") is (container in MEMORY_V3)
        assert not v5.image(container).HasField("minimum_container_memory_size")
        if container.endswith(("_log", "_timer_report")) or container == "ingest_audiences_report":
            assert v3.by_id[container] == v5.by_id[container]
    scripts = [i for i in v3.ids if i.endswith(("_script", "_script.py")) and not i.startswith("__")]
    assert len(scripts) == 19
    same = {s for s in scripts if v3.content(s) == v5.content(s)}
    assert same == SHARED_SCRIPTS
    assert v3.content("zv_media_vud") != v5.content("zv_media_vud")


def test_same_input_gives_the_same_bytes_and_resources_do_not_depend_on_the_room(kvl, messages):
    text = json.dumps(c.features_room("v5", ALL))
    assert kvl.compile_media_insights_vud_serialized(text) == kvl.compile_media_insights_vud_serialized(text)
    one = compile_room(kvl, messages, "v5", ALL)
    other = compile_room(kvl, messages, "v5", ["ENABLE_LOOKALIKE"], id="other", name="Other",
                         matchingIdFormat="EMAIL")
    for node in other.ids:
        if node.endswith(("_script", "_script.py")) or node == "zv_media_vud":
            assert other.content(node) == one.content(node), node


@pytest.mark.parametrize("version", ["v1", "v2"] + VERSIONS)
@pytest.mark.parametrize("changes, features, message", [
    ({"advertiserEmails": []}, [],
     'User adv@x.io is set as the main advertiser, however is not listed in the advertiser list []'),
    ({"advertiserEmails": ["Adv@x.io", 'a"b\\c\td'], "publisherEmails": ["Adv@x.io"]}, [],
     'User adv@x.io is set as the main advertiser, however is not listed in the advertiser list '
     '["Adv@x.io", "a\\"b\\\\c\\td"]'),
    ({"publisherEmails": ["other@x.io"]}, [],
     'User pub@x.io is set as the main publisher, however is not listed in the publisher list ["other@x.io"]'),
    ({"observerEmails": ["pub@x.io"]}, [], "User pub@x.io cannot have multiple roles"),
    ({"agencyEmails": ["x@x.io", "x@x.io"], "observerEmails": ["x@x.io"]}, [], "User x@x.io cannot have multiple roles"),
    ({}, ["ENABLE_DATA_PARTNER"], "Data partner emails not provided"),
    ({"driverEnclaveSpecification": {**mi_rooms.DRIVER, "attestationProtoBase64": "a*"}, "advertiserEmails": []}, [],
     "Failed to decode attestation specification: "),
    ({"pythonEnclaveSpecification": {**mi_rooms.PYTHON, "attestationProtoBase64": ""}}, [],
     "failed to decode Protobuf message: "),
])
def test_refusals_are_reported_with_their_texts(kvl, version, changes, features, message):
    text = json.dumps(c.features_room(version, features, **changes))
    if version == "v1" and features == ["ENABLE_DATA_PARTNER"]:
        # Version 1 has no data partner role: the feature changes nothing.
        assert kvl.compile_media_insights_vud_serialized(text) == kvl.compile_media_insights_vud_serialized(
            json.dumps(c.features_room(version, [], **changes)))
        return
    with pytest.raises(OSError) as error:
        kvl.compile_media_insights_vud_serialized(text)
    if message.endswith(": "):
        assert str(error.value).startswith(COMPILE + message)
    else:
        assert str(error.value) == COMPILE + message


def test_repeated_users_and_shared_data_partners_are_accepted(kvl, messages):
    room = compile_room(kvl, messages, features=["ENABLE_DATA_PARTNER"], observerEmails=["o@x.io", "o@x.io"],
                        dataPartnerEmails=["pub@x.io"])
    assert room.ids.count("permission_observer_o@x.io") == 2
    assert "permission_data_partner_pub@x.io" in room.ids and "permission_publisher_pub@x.io" in room.ids


def test_caller_texts_reach_no_command_or_path(kvl, messages):
    hostile = "x/../../etc; rm -rf / $(id) \"'\n"
    plain = compile_room(kvl, messages, "v5", ALL)
    room = compile_room(kvl, messages, "v5", ALL, id=hostile, name=hostile, mainAdvertiserEmail=hostile,
                        advertiserEmails=[hostile],
                        driverEnclaveSpecification={**mi_rooms.DRIVER, "id": hostile},
                        pythonEnclaveSpecification={**mi_rooms.PYTHON, "id": hostile + "p"})
    assert room.containers() == plain.containers()
    for container in plain.containers():
        mine, theirs = room.image(container), plain.image(container)
        assert list(mine.command) == list(theirs.command), container
        assert [m.path for m in mine.mount_points] == [m.path for m in theirs.mount_points], container
        assert mine.output_path == theirs.output_path == "/output"
    assert room.content("lm_vud_config.json") == plain.content("lm_vud_config.json")


def test_permissions_per_role_with_every_feature(kvl, messages):
    features = ALL + ["ENABLE_DATA_PARTNER"]
    room = compile_room(kvl, messages, "v4", features, observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"],
                        dataPartnerEmails=["dp@x.io"])
    scripted = [i for i in room.containers() if room.image(i).command[0] == "python3"]
    debug = [f"{kind} {node}{suffix}" for node in scripted for suffix in ("_log", "_timer_report") for kind in "ER"]
    audit = ["RetrieveAuditLogPermission"]
    assert room.permissions("permission_advertiser_adv@x.io") == debug + BASE + audit + [
        "ExecuteDevelopmentComputePermission", "E compute_insights", "R compute_insights",
        "E compute_available_audiences", "R compute_available_audiences", "E get_audiences_for_advertiser",
        "R get_audiences_for_advertiser", "L activated_audiences.json",
        "E get_audience_user_list_for_advertiser", "R get_audience_user_list_for_advertiser"]
    assert room.permissions("permission_publisher_pub@x.io") == debug + BASE + PUBLISHER_LEAVES + audit + [
        "ExecuteDevelopmentComputePermission", "E compute_insights", "R compute_insights",
        "E get_audiences_for_publisher", "R get_audiences_for_publisher", "E get_audience_user_list",
        "R get_audience_user_list", "E compute_available_audiences", "E get_audiences_for_advertiser"]
    assert room.permissions("permission_observer_obs@x.io") == debug + [
        p for p in BASE if p != "UpdateDataRoomStatusPermission"] + audit + [
        "E compute_insights", "R compute_insights", "E compute_available_audiences",
        "E get_audiences_for_advertiser", "R get_audiences_for_advertiser"]
    assert room.permissions("permission_data_partner_dp@x.io") == debug + [
        p for p in BASE if p != "UpdateDataRoomStatusPermission"] + audit + AUDIENCES + [
        "E compute_insights", "E compute_available_audiences", "E get_audiences_for_advertiser"]
    agency = room.permissions("permission_agency_agy@x.io")
    assert agency[len(debug):len(debug) + 7] == BASE + audit + ["ExecuteDevelopmentComputePermission"]
    assert agency[-2:] == ["E get_audience_user_list_for_advertiser", "R get_audience_user_list_for_advertiser"]


# --- versions 1 and 2 ----------------------------------------------------------

V1_BASE = {  # the one base list of version 1, per role
    "advertiser": ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission",
                   "UpdateDataRoomStatusPermission", "E compute_overlap_statistics", "R compute_overlap_statistics",
                   "L audiences", "E audiences_validation_report", "R audiences_validation_report",
                   "E ingest_audiences_report", "R ingest_audiences_report", "RetrieveAuditLogPermission"],
    "publisher": ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission",
                  "UpdateDataRoomStatusPermission", "E compute_overlap_statistics", "R compute_overlap_statistics"]
                 + PUBLISHER_LEAVES + ["RetrieveAuditLogPermission", "ExecuteDevelopmentComputePermission"],
    "observer": ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "E compute_overlap_statistics",
                 "R compute_overlap_statistics", "RetrieveAuditLogPermission"],
    "agency": ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
               "E compute_overlap_statistics", "R compute_overlap_statistics", "E ingest_audiences_report",
               "R ingest_audiences_report", "RetrieveAuditLogPermission"],
}
USERS = {"advertiser": "adv@x.io", "publisher": "pub@x.io", "observer": "obs@x.io", "agency": "agy@x.io",
         "data_partner": "dp@x.io"}
EVERY_FEATURE = ALL + ["ENABLE_DATA_PARTNER", "ENABLE_RETARGETING"]
# The container nodes of a version-2 room with every feature, in build order.
V2_CONTAINERS = CONTAINER_NAMES + [
    "prepare_training_data", "score_users", "persist_lookalike_audience_users", "compute_insights",
    "get_audiences_for_advertiser", "get_audiences_for_publisher", "compute_available_audiences",
    "get_audience_user_list", "get_audience_user_list_for_advertiser", "retrieve_model_quality_report"]


def permissions_by_role(room):
    return {role: room.permissions(f"permission_{role}_{email}") for role, email in USERS.items()
            if f"permission_{role}_{email}" in room.ids}


def debug_grants(containers):
    return [f"{kind} {node}{suffix}" for node in containers for suffix in ("_log", "_timer_report") for kind in "ER"]


def test_v1_permissions_per_role_without_and_with_every_feature(kvl, messages):
    roles = dict(observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"])
    assert permissions_by_role(compile_room(kvl, messages, "v1", **roles)) == V1_BASE
    room = compile_room(kvl, messages, "v1", EVERY_FEATURE, **roles)
    debug = debug_grants([n for n in V2_CONTAINERS if n != "get_audience_user_list_for_advertiser"])
    insights, quality = ["E compute_insights", "R compute_insights"], ["E retrieve_model_quality_report",
                                                                       "R retrieve_model_quality_report"]
    for_advertiser = ["L activated_audiences.json", "E compute_available_audiences", "R compute_available_audiences",
                      "E get_audiences_for_advertiser", "R get_audiences_for_advertiser"]
    # No data partner, no exclusion targeting, no download: those features change nothing.
    assert permissions_by_role(room) == {
        "advertiser": debug + V1_BASE["advertiser"] + insights + for_advertiser + quality,
        "publisher": debug + V1_BASE["publisher"] + insights + [
            "E get_audiences_for_publisher", "R get_audiences_for_publisher", "E compute_available_audiences",
            "E get_audience_user_list", "R get_audience_user_list"] + quality,
        "observer": debug + V1_BASE["observer"] + insights + ["E compute_available_audiences"] + quality,
        "agency": debug + V1_BASE["agency"] + insights + for_advertiser + quality,
    }
    assert room.ids[-4:] == ["permission_advertiser_adv@x.io", "permission_publisher_pub@x.io",
                             "permission_observer_obs@x.io", "permission_agency_agy@x.io"]


def test_v2_permissions_per_role_with_every_feature(kvl, messages):
    room = compile_room(kvl, messages, "v2", EVERY_FEATURE, observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"],
                        dataPartnerEmails=["dp@x.io"])
    debug, audit, dev = debug_grants(V2_CONTAINERS), ["RetrieveAuditLogPermission"], [
        "ExecuteDevelopmentComputePermission"]
    observer_base = [p for p in BASE if p != "UpdateDataRoomStatusPermission"] + audit
    insights = ["E compute_insights", "R compute_insights"]
    quality = ["E retrieve_model_quality_report", "R retrieve_model_quality_report"]
    for_advertiser = ["E compute_available_audiences", "R compute_available_audiences",
                      "E get_audiences_for_advertiser", "R get_audiences_for_advertiser", "L activated_audiences.json",
                      "E get_audience_user_list_for_advertiser", "R get_audience_user_list_for_advertiser"]
    assert permissions_by_role(room) == {
        "advertiser": debug + BASE + audit + dev + insights + for_advertiser + quality,
        "publisher": debug + BASE + PUBLISHER_LEAVES + audit + dev + insights + [
            "E get_audiences_for_publisher", "R get_audiences_for_publisher", "E get_audience_user_list",
            "R get_audience_user_list", "E compute_available_audiences", "E get_audiences_for_advertiser"] + quality,
        "observer": debug + observer_base + insights + [
            "E compute_available_audiences", "E get_audiences_for_advertiser", "R get_audiences_for_advertiser"]
            + quality,
        "agency": debug + BASE + audit + dev + insights + for_advertiser + quality,
        "data_partner": debug + observer_base + AUDIENCES + [
            "E compute_insights", "E compute_available_audiences", "E get_audiences_for_advertiser",
            "E retrieve_model_quality_report"],
    }
    # The model-quality report goes to the room's roles: no platform account.
    assert room.ids[-1] == "permission_data_partner_dp@x.io"


# The Parts' example rooms of versions 1 and 2: the features, the computation
# nodes after "ingest_audiences_report" in order, and the mounts of the
# audience nodes after their script and before the package (or after it).
V1_V2_EXAMPLES = [
    ([], ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics"], None),
    (["ENABLE_RETARGETING"], ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics",
                              "get_audiences_for_advertiser", "get_audiences_for_publisher",
                              "compute_available_audiences", "get_audience_user_list"],
     (["overlap_basic"], ["overlap_basic"])),
    (["ENABLE_LOOKALIKE"], ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics",
                            "prepare_training_data", "score_users", "persist_lookalike_audience_users",
                            "get_audiences_for_advertiser", "get_audiences_for_publisher",
                            "compute_available_audiences", "get_audience_user_list"],
     (["score_users"], ["persist_lookalike_audience_users"])),
    (["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_INSIGHTS"],
     ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics", "prepare_training_data",
      "score_users", "persist_lookalike_audience_users", "compute_insights", "get_audiences_for_advertiser",
      "get_audiences_for_publisher", "compute_available_audiences", "get_audience_user_list",
      "retrieve_model_quality_report"],
     (["overlap_basic", "score_users"], ["persist_lookalike_audience_users", "overlap_basic"])),
    (["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_EXCLUSION_TARGETING"],
     ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics"], None),
    (["ENABLE_DEBUG_MODE"], ["compute_relevant_users", "overlap_basic", "compute_overlap_statistics"], None),
]
MEMORY = {"compute_relevant_users", "overlap_basic", "compute_overlap_statistics", "prepare_training_data",
          "compute_insights", "ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences",
          "ingest_matching"}


@pytest.mark.parametrize("version", ["v1", "v2"])
@pytest.mark.parametrize("features, computations, audience_mounts", V1_V2_EXAMPLES)
def test_v1_v2_example_rooms(kvl, messages, version, features, computations, audience_mounts):
    room = compile_room(kvl, messages, version, features)
    containers = [i for i in room.containers() if not i.startswith(("audiences_validation", "__"))
                  and not i.endswith(("_log", "_timer_report"))]
    assert containers == CONTAINER_NAMES[:5] + ["ingest_audiences_report"] + computations
    after_report = room.ids[room.ids.index("ingest_audiences_report") + 1:room.ids.index("authentication_method")]
    expected = []
    for node in computations:
        expected += [node + "_script.py"] + (["requested_audience.json"] if node == "get_audience_user_list" else [])
        expected.append(node)
    if "ENABLE_DEBUG_MODE" in features:
        expected += [n + s for n in CONTAINER_NAMES for s in ("_log", "_timer_report")]
    assert after_report == expected
    for container in containers:
        image = room.image(container)
        assert image.HasField("minimum_container_memory_size") is (container in MEMORY), container
        assert (image.enable_logs_on_error is ("ENABLE_DEBUG_MODE" in features)
                or container == "ingest_audiences_report")
        assert list(room.branch(container).dependencies) == [d for _, d in room.mounts(container)] + (
            ["audiences_validation_check"] if container == "ingest_audiences" else [])
    if audience_mounts:
        expand = lambda names: [(n, n) for n in names]
        available, user_list = audience_mounts
        assert room.mounts("compute_available_audiences") == [
            ("run.py", "compute_available_audiences_script.py")] + expand(available) + PACKAGE
        assert room.mounts("get_audience_user_list") == [
            ("run.py", "get_audience_user_list_script.py"), ("activated_audiences.json",) * 2,
            ("requested_audience.json",) * 2] + PACKAGE + expand(user_list)
    if "retrieve_model_quality_report" in computations:
        assert room.mounts("retrieve_model_quality_report") == [
            ("run.py", "retrieve_model_quality_report_script.py"), ("score_users", "score_users")] + PACKAGE


def test_v2_advertiser_download_and_development_right(kvl, messages):
    room = compile_room(kvl, messages, "v2", ["ENABLE_RETARGETING", "ENABLE_LOOKALIKE",
                                              "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
                                              "ENABLE_MODEL_PERFORMANCE_EVALUATION"])
    tail = room.ids[room.ids.index("get_audience_user_list"):room.ids.index("authentication_method")]
    assert tail == ["get_audience_user_list", "get_audience_user_list_for_advertiser_script.py",
                    "requested_audience.json", "get_audience_user_list_for_advertiser",
                    "retrieve_model_quality_report_script.py", "retrieve_model_quality_report"]
    assert room.ids.count("requested_audience.json") == 2
    assert room.mounts("get_audience_user_list_for_advertiser") == [
        ("run.py", "get_audience_user_list_for_advertiser_script.py"), ("get_audiences_for_advertiser",) * 2,
        ("requested_audience.json",) * 2] + PACKAGE + [("persist_lookalike_audience_users",) * 2,
                                                       ("overlap_basic",) * 2]
    assert not room.image("get_audience_user_list_for_advertiser").HasField("minimum_container_memory_size")
    # Without an audience node the feature builds nothing but still widens the development right.
    alone = compile_room(kvl, messages, "v2", ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"], agencyEmails=["agy@x.io"])
    assert "get_audience_user_list_for_advertiser" not in alone.ids
    for role in ("advertiser", "publisher", "agency"):
        assert "ExecuteDevelopmentComputePermission" in permissions_by_role(alone)[role]
    assert "ExecuteDevelopmentComputePermission" not in permissions_by_role(compile_room(
        kvl, messages, "v2", agencyEmails=["agy@x.io"]))["agency"]


def differing(one, other):
    """The ids both rooms have whose elements differ, and the ids of each alone."""
    common = [i for i in one.ids if i in other.by_id and not i.startswith("permission_")]
    return ({i for i in common if one.by_id[i] != other.by_id[i]}, set(one.ids) - set(other.ids),
            set(other.ids) - set(one.ids))


def test_neighbouring_versions_differ_exactly_where_their_graphs_do(kvl, messages):
    features = EVERY_FEATURE + ["ENABLE_DEBUG_MODE"]
    v1, v2, v3 = (compile_room(kvl, messages, v, features, dataPartnerEmails=[]) for v in ("v1", "v2", "v3"))
    download = ["get_audience_user_list_for_advertiser" + s for s in ("", "_script.py", "_log", "_timer_report")]
    changed, only_v1, only_v2 = differing(v1, v2)
    assert changed == {"zv_media_vud", "get_audience_user_list_script.py"}
    assert only_v1 == set() and only_v2 == set(download)
    assert len(v1.content("get_audience_user_list_script.py")) < len(v2.content("get_audience_user_list_script.py"))
    changed, only_v2, only_v3 = differing(v2, v3)
    assert changed == {"zv_media_vud", "lm_vud_config.json", "compute_available_audiences",
                       "compute_available_audiences_script.py", "get_audience_user_list",
                       "get_audience_user_list_script.py", "get_audience_user_list_for_advertiser",
                       "get_audience_user_list_for_advertiser_script.py", "get_audiences_for_advertiser_script.py",
                       "retrieve_model_quality_report", "retrieve_model_quality_report_script.py"}
    assert only_v2 == set()
    assert only_v3 == {"score_users_for_model_evaluation" + s for s in ("", "_script.py", "_log", "_timer_report")} \
        | {"permission_velmora_model-quality@velmora.com"}


@pytest.mark.parametrize("version", ["v1", "v2"])
def test_a_created_room_compiles_at_its_version_and_after_the_upgrade_at_v5(kvl, messages, version):
    record = c.payload(enableLookalike=True, enableRetargeting=True, enableAdvertiserAudienceDownload=True,
                       modelEvaluation={"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]})
    created = c.create(kvl, version, record)
    own = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(created)))
    assert own.ids == compile_room(kvl, messages, version, created["v0"]["features"], observerEmails=["obs@x.io"],
                                   agencyEmails=["agy@x.io"], modelEvaluation=record["modelEvaluation"]).ids
    assert "score_users_for_model_evaluation" not in own.ids
    assert ("get_audience_user_list_for_advertiser" in own.ids) is (version == "v2")
    upgraded = json.loads(kvl.upgrade_media_insights_vud_to_latest(json.dumps(created)))
    assert list(upgraded["v0"]["compute"]) == ["v5"]
    latest = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(upgraded)))
    # The features stay those of the creation: the v5 graph of the same switches.
    assert "score_users_for_model_evaluation" in latest.ids
    assert latest.content("zv_media_vud") == compile_room(kvl, messages, "v5").content("zv_media_vud")

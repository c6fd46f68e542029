"""Media insights rooms of compute version 0: creation (payload reader,
features, consumer requirements, compute), the compiled graph (element
order, mounts, permissions per role), what sets it apart from version 3,
the upgrade and the refusals."""
import json

import pytest

import mi_compile as c
import mi_rooms

CREATE = "Failed to create Media Insights VUD: "
COMPILE = "Failed to compile Media Insights VUD: "
PACKAGE = [("zv_media_vud.tar.gz", "zv_media_vud"), ("lm_vud_config.json", "lm_vud_config.json")]
ALWAYS = ["ENABLE_TIMER_REPORT", "NOISY_OUTPUTS"]
ADV, PUB, OBS, AGY = ("permission_advertiser_adv@x.io", "permission_publisher_pub@x.io",
                      "permission_observer_obs@x.io", "permission_agency_agy@x.io")
ALL = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_INSIGHTS", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
       "ENABLE_DEBUG_MODE"]


def create(kvl, record):
    return c.create(kvl, "v0", record)


def compile_room(kvl, messages, features=(), version="v0", **changes):
    data = kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, list(features), **changes)))
    return c.Room(messages, data)


def compile_stored(kvl, messages, stored):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(stored)))


# --- creation ------------------------------------------------------------------

@pytest.mark.parametrize("changes, expected", [
    ({}, ALWAYS),
    ({"drop": ["enableRateLimitingOnPublishDataset"]}, ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS),
    ({"enableRateLimitingOnPublishDataset": None}, ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS),
    ({"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}},
     ["ENABLE_MODEL_PERFORMANCE_EVALUATION"] + ALWAYS),
    # keys of later versions are skipped
    ({"enableDataPartner": True, "dataPartnerEmails": ["dp@x.io"], "hideAbsoluteValuesFromInsights": True,
      "enableExclusionTargeting": True, "enableAdvertiserAudienceDownload": True}, ALWAYS),
    ({"enableDebugMode": True, "enableInsights": True, "enableLookalike": True, "enableRetargeting": True,
      "enableRateLimitingOnPublishDataset": True, "modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}},
     ["ENABLE_LOOKALIKE", "ENABLE_INSIGHTS", "ENABLE_RETARGETING", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
      "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"] + ALWAYS),
])
def test_features_follow_the_switches_in_table_order(kvl, changes, expected):
    room = create(kvl, c.payload_v0(**changes))
    assert room["v0"]["features"] == expected
    assert list(room["v0"]["compute"]) == ["v0"]


def has(name, value=None):
    details = {"type": "DATASET"} if value is None else {"type": "PROPERTY", "value": value}
    return {"has": {"name": name, "details": details}}


@pytest.mark.parametrize("changes, middle, hashing", [
    ({}, [], ("STRING", "UNHASHED")),
    ({"enableInsights": True, "enableLookalike": True},
     [has("SEGMENTS_DATA"), {"or": [has("SEGMENTS_DATA"), has("EMBEDDINGS_DATA")]}], ("STRING", "UNHASHED")),
    ({"enableLookalike": True, "matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX"},
     [{"or": [has("SEGMENTS_DATA"), has("EMBEDDINGS_DATA")]}], ("EMAIL", "SHA256_HEX")),
    ({"matchingIdFormat": "HASH_SHA256_HEX"}, [], ("HASH_SHA256_HEX", "UNHASHED")),
])
def test_consumer_requirements(kvl, changes, middle, hashing):
    consumes = create(kvl, c.payload_v0(**changes))["v0"]["consumes"]
    assert consumes["optional"] == [
        {"name": "DEMOGRAPHICS_DATA", "details": {"type": "DATASET"}},
        {"name": "EMBEDDINGS_DATA", "details": {"type": "DATASET"}},
        {"name": "SEGMENTS_DATA", "details": {"type": "DATASET"}},
        {"name": "MULTIPLE_MATCHING_ID", "details": {"type": "SUPPORTED"}}]
    assert consumes["required"] == {"and": [has("MATCHING_DATA")] + middle + [
        has("MATCHING_DATA_USER_ID_FORMAT", hashing[0]), has("MATCHING_DATA_USER_ID_HASHING_ALGORITHM", hashing[1])]}


def test_the_compute_carries_the_payload_with_defaults_and_the_array_form_reads_the_same(kvl):
    record = c.payload_v0(enableInsights=True, rateLimitPublishDataWindowSeconds=None,
                          modelEvaluation={"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": []})
    room = create(kvl, record)
    compute = room["v0"]["compute"]["v0"]
    assert list(compute) == [key for key, _ in mi_rooms._COMMON]
    assert compute == mi_rooms.compute("v0", observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"],
                                       authenticationRootCertificatePem="-----BEGIN CERTIFICATE-----\n",
                                       modelEvaluation={"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": []})
    assert create(kvl, [record[key] for key in c.PAYLOAD_KEYS_V0]) == room
    limits = create(kvl, c.payload_v0(rateLimitPublishDataWindowSeconds=0, rateLimitPublishDataNumPerWindow=4294967295))
    assert [limits["v0"]["compute"]["v0"][k] for k in ("rateLimitPublishDataWindowSeconds",
                                                       "rateLimitPublishDataNumPerWindow")] == [0, 4294967295]


@pytest.mark.parametrize("value, message", [
    ('{"id":"a","id":"b"}', "duplicate field `id` at line 1 column 20"),
    (json.dumps(c.payload_v0(drop=["matchingIdFormat"], matchingidformat="STRING")), "missing field `matchingIdFormat`"),
    (json.dumps([c.payload_v0()[k] for k in c.PAYLOAD_KEYS_V0][:20]),
     "invalid length 20, expected struct CreateMediaInsightsV0 with 21 elements"),
    ('"room"', 'invalid type: string "room", expected struct CreateMediaInsightsV0'),
    (json.dumps(c.payload_v0(rateLimitPublishDataWindowSeconds=-1)), "invalid value: integer `-1`, expected u32"),
    (json.dumps(c.payload_v0(rateLimitPublishDataNumPerWindow=1.5)), "invalid type: floating point `1.5`, expected u32"),
    (json.dumps(c.payload_v0(enableRetargeting=None)), "invalid type: null, expected a boolean"),
])
def test_payloads_that_do_not_read_are_refused_with_the_reader_text(kvl, value, message):
    with pytest.raises(OSError) as error:
        kvl.create_media_insights_vud_serialized(f'{{"v0":{value}}}')
    assert str(error.value).startswith(CREATE + message), str(error.value)


# --- the compiled graph ----------------------------------------------------------

BASE_NODES = ["ingest_demographics_script", "ingest_demographics", "ingest_segments_script", "ingest_segments",
              "ingest_embeddings_script", "ingest_embeddings", "ingest_audiences_script", "ingest_audiences",
              "ingest_matching_script", "ingest_matching", "ingest_audiences_report",
              "compute_relevant_users_script.py", "compute_relevant_users", "overlap_basic_script.py", "overlap_basic",
              "compute_overlap_statistics_script.py", "compute_overlap_statistics"]
FEATURE_NODES = ["prepare_training_data", "score_users", "persist_lookalike_audience_users", "compute_insights",
                 "get_audiences_for_advertiser", "get_audiences_for_publisher", "compute_available_audiences"]


def graph_of(room):
    return room.ids[:room.ids.index("authentication_method") + 1]


def test_a_room_without_features_has_exactly_the_base_elements_in_order(kvl, messages):
    room = compile_room(kvl, messages)
    graph = graph_of(room)
    start, end = graph.index("audiences") + 1, graph.index("matching")
    assert graph[:start] == ["lm_vud_config.json", "zv_media_vud", "attestation_specification-driver",
                             "attestation_specification-python", "audiences"]
    assert sorted(graph[start:end]) == ["__validation_check", "__validation_script", "audiences_validation",
                                        "audiences_validation_check", "audiences_validation_config",
                                        "audiences_validation_report"]
    assert graph[end:] == ["matching", "segments", "demographics", "embeddings", "activated_audiences.json"] + \
        BASE_NODES + ["authentication_method"]
    assert room.ids[len(graph):] == [ADV, PUB]
    assert room.content("lm_vud_config.json") == (
        b'{"modelEvaluation":{"preScopeMerge":["JACCARD","ROC_CURVE"],"postScopeMerge":[]},"enableDebugMode":false,'
        b'"enableRetargeting":false,"enableInsights":false,"enableLookalike":false}')
    assert room.room.id == "room-1" and room.room.name == room.room.description == "Room one"
    assert room.room.governance_protocol.WhichOneof("policy") == "AffectedDataOwnersApprovePolicy"
    # the same validation block as version 3
    assert graph == graph_of(compile_room(kvl, messages, version="v3"))


def test_every_feature_adds_its_nodes_in_order_with_their_companions(kvl, messages):
    room = compile_room(kvl, messages, ALL)
    graph = graph_of(room)
    computations = [n for node in FEATURE_NODES for n in (node + "_script.py", node)] + [
        "get_audience_user_list_script.py", "requested_audience.json", "get_audience_user_list",
        "retrieve_model_quality_report_script.py", "retrieve_model_quality_report"]
    start = graph.index("compute_overlap_statistics") + 1
    assert graph[start:start + len(computations)] == computations
    containers = [n for n in BASE_NODES if not n.endswith(("_script", "_script.py")) and n != "ingest_audiences_report"]
    containers += [n for n in computations if n.replace("_script.py", "") == n and n != "requested_audience.json"]
    assert graph[start + len(computations):] == [
        n + suffix for n in containers for suffix in ("_log", "_timer_report")] + ["authentication_method"]
    assert room.image("ingest_segments_log").command[-1] == \
        "cp /input/upstream/container.log /output/ 2> /dev/null || :"
    parameter = room.by_id["requested_audience.json"].ComputeNode
    assert parameter.Parameter.is_required and not parameter.HasField("rate_limiting")
    # lightweight containers carry no memory settings
    heavy = {"ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences", "ingest_matching",
             "compute_relevant_users", "overlap_basic", "compute_overlap_statistics", "prepare_training_data",
             "compute_insights"}
    for container in containers:
        image = room.image(container)
        assert image.enable_logs_on_error and image.enable_logs_on_success
        assert image.HasField("minimum_container_memory_size") is (container in heavy), container
        if container in heavy:
            assert (image.minimum_container_memory_size, image.extra_chunk_cache_size_to_available_memory_ratio) == (
                2147483648, 1.0)
    assert room.mounts("retrieve_model_quality_report") == [
        ("run.py", "retrieve_model_quality_report_script.py"), ("score_users",) * 2] + PACKAGE
    assert room.mounts("get_audiences_for_publisher") == [
        ("view.py", "get_audiences_for_publisher_script.py"), ("activated_audiences.json",) * 2,
        ("lm_vud_config.json",) * 2]


@pytest.mark.parametrize("features, available, user_list", [
    (["ENABLE_RETARGETING"], ["overlap_basic"] + PACKAGE, PACKAGE + ["overlap_basic"]),
    (["ENABLE_LOOKALIKE"], ["score_users"] + PACKAGE, PACKAGE + ["persist_lookalike_audience_users"]),
    (["ENABLE_RETARGETING", "ENABLE_LOOKALIKE"], ["overlap_basic", "score_users"] + PACKAGE,
     PACKAGE + ["persist_lookalike_audience_users", "overlap_basic"]),
])
def test_audience_mounts_follow_the_features(kvl, messages, features, available, user_list):
    room = compile_room(kvl, messages, features)
    expand = lambda names: [m if isinstance(m, tuple) else (m, m) for m in names]
    assert room.mounts("compute_available_audiences") == [
        ("run.py", "compute_available_audiences_script.py")] + expand(available)
    assert room.mounts("get_audience_user_list") == [
        ("run.py", "get_audience_user_list_script.py"), ("activated_audiences.json",) * 2,
        ("requested_audience.json",) * 2] + expand(user_list)
    assert list(room.branch("get_audience_user_list").dependencies) == [d for _, d in room.mounts("get_audience_user_list")]
    assert ("prepare_training_data" in room.ids) is ("ENABLE_LOOKALIKE" in features)


def test_model_evaluation_needs_lookalike_and_debug_mode_is_case_sensitive(kvl, messages):
    room = compile_room(kvl, messages, ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "enable_debug_mode"])
    assert "retrieve_model_quality_report" not in room.ids
    assert not any(i.endswith(("_log", "_timer_report")) for i in room.ids if not i.startswith("audiences_"))
    assert b'"enableDebugMode":false' in room.content("lm_vud_config.json")
    assert not room.image("ingest_segments").enable_logs_on_error


def test_debug_mode_alone_gives_sixteen_companions_and_their_permissions_first(kvl, messages):
    room = compile_room(kvl, messages, ["ENABLE_DEBUG_MODE"])
    containers = ["ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences",
                  "ingest_matching", "compute_relevant_users", "overlap_basic", "compute_overlap_statistics"]
    companions = [n + s for n in containers for s in ("_log", "_timer_report")]
    assert graph_of(room)[-17:] == companions + ["authentication_method"]
    debug = [f"{kind} {node}" for node in companions for kind in "ER"]
    for user in (ADV, PUB):
        assert room.permissions(user)[:32] == debug
    assert room.branch("ingest_matching_log").dependencies == ["ingest_matching"]


BASE_ADV = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
            "E compute_overlap_statistics", "R compute_overlap_statistics", "L audiences",
            "E audiences_validation_report", "R audiences_validation_report", "E ingest_audiences_report",
            "R ingest_audiences_report", "RetrieveAuditLogPermission"]
BASE_PUB = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
            "E compute_overlap_statistics", "R compute_overlap_statistics", "L matching", "L segments",
            "L demographics", "L embeddings", "RetrieveAuditLogPermission", "ExecuteDevelopmentComputePermission"]
BASE_OBS = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "E compute_overlap_statistics",
            "R compute_overlap_statistics", "RetrieveAuditLogPermission"]
BASE_AGY = ["RetrieveDataRoomPermission", "RetrievePublishedDatasetsPermission", "UpdateDataRoomStatusPermission",
            "E compute_overlap_statistics", "R compute_overlap_statistics", "E ingest_audiences_report",
            "R ingest_audiences_report", "RetrieveAuditLogPermission"]
INSIGHTS = ["E compute_insights", "R compute_insights"]
QUALITY = ["E retrieve_model_quality_report", "R retrieve_model_quality_report"]


@pytest.mark.parametrize("features, adv, pub, obs, agy", [
    ([], [], [], [], []),
    (["ENABLE_INSIGHTS"], INSIGHTS, INSIGHTS, INSIGHTS, INSIGHTS),
    (["ENABLE_LOOKALIKE", "ENABLE_INSIGHTS", "ENABLE_MODEL_PERFORMANCE_EVALUATION"],
     INSIGHTS + ["L activated_audiences.json", "E compute_available_audiences", "R compute_available_audiences",
                 "E get_audiences_for_advertiser", "R get_audiences_for_advertiser"] + QUALITY,
     INSIGHTS + ["E get_audiences_for_publisher", "R get_audiences_for_publisher", "E compute_available_audiences",
                 "E get_audience_user_list", "R get_audience_user_list"] + QUALITY,
     INSIGHTS + ["E compute_available_audiences"] + QUALITY,
     INSIGHTS + ["L activated_audiences.json", "E compute_available_audiences", "R compute_available_audiences",
                 "E get_audiences_for_advertiser", "R get_audiences_for_advertiser"] + QUALITY),
])
def test_permissions_per_role(kvl, messages, features, adv, pub, obs, agy):
    room = compile_room(kvl, messages, features, observerEmails=["obs@x.io"], agencyEmails=["agy@x.io"])
    assert room.permissions(ADV) == BASE_ADV + adv
    assert room.permissions(PUB) == BASE_PUB + pub
    assert room.permissions(OBS) == BASE_OBS + obs
    assert room.permissions(AGY) == BASE_AGY + agy
    # four roles only: no data partner and no model-quality account
    assert room.ids[graph_of(room).__len__():] == [ADV, PUB, OBS, AGY]


def test_features_of_later_versions_change_nothing(kvl, messages):
    later = ["ENABLE_DATA_PARTNER", "ENABLE_EXCLUSION_TARGETING", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
             "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS", "ENABLE_EXCLUDE_SEED_AUDIENCE"]
    plain = json.dumps(c.features_room("v0", ALL))
    with_later = json.dumps(c.features_room("v0", ALL + later))
    compiled = kvl.compile_media_insights_vud_serialized(plain)
    assert kvl.compile_media_insights_vud_serialized(with_later) == compiled
    assert kvl.compile_media_insights_vud_serialized(plain) == compiled


def test_v0_differs_from_v3_in_the_parts_it_lacks(kvl, messages):
    v0, v3 = compile_room(kvl, messages, ALL), compile_room(kvl, messages, ALL, version="v3")
    # no evaluation scoring node and no model-quality account
    lacking = {"score_users_for_model_evaluation" + s for s in ("_script.py", "", "_log", "_timer_report")}
    lacking.add("permission_velmora_model-quality@velmora.com")
    assert v0.ids == [i for i in v3.ids if i not in lacking]
    differing = {e0.id for e0, e3 in zip(v0.elements, (v3.by_id[i] for i in v0.ids)) if e0 != e3}
    # the scripts that differ: no hidden-values switch, no exclusion targeting, the evaluation read from score_users
    assert differing == {"lm_vud_config.json", "zv_media_vud", "overlap_basic_script.py", "compute_insights_script.py",
                         "compute_available_audiences_script.py", "get_audience_user_list_script.py",
                         "retrieve_model_quality_report_script.py", "compute_available_audiences",
                         "get_audience_user_list", "retrieve_model_quality_report", ADV, PUB}
    assert json.loads(v0.content("lm_vud_config.json")).keys() == {
        "modelEvaluation", "enableDebugMode", "enableRetargeting", "enableInsights", "enableLookalike"}
    release = "zv_media_vud/release.py"
    members0, members3 = (c.archive_members(r.content("zv_media_vud")) for r in (v0, v3))
    assert {k for k in members0 if members0[k] != members3.get(k)} == {release}
    assert b'Release(family="media_insights", version=0,' in members0[release]


# --- stored rooms: defaults, upgrade, refusals ------------------------------------------

def test_a_stored_compute_takes_its_defaults_and_its_array_form(kvl, messages):
    record = mi_rooms.compute("v0", drop=["rateLimitPublishDataWindowSeconds", "rateLimitPublishDataNumPerWindow"])
    room = compile_stored(kvl, messages, mi_rooms.room({"v0": record}, features=["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"]))
    for leaf in ("audiences", "matching", "segments", "demographics", "embeddings"):
        window = room.by_id[leaf].ComputeNode.rate_limiting.window
        assert (window.time_window_seconds, window.num_max_executions) == (604800, 10)
    assert not room.by_id["activated_audiences.json"].ComputeNode.HasField("rate_limiting")
    as_array = list(record.values())
    assert len(as_array) == 14
    again = compile_stored(kvl, messages, mi_rooms.room({"v0": as_array},
                                                        features=["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"]))
    assert again.data == room.data


def test_a_room_created_at_v0_compiles_at_v0_and_upgrades_to_v5(kvl, messages):
    created = create(kvl, c.payload_v0(enableLookalike=True, enableRetargeting=True,
                                       modelEvaluation={"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}))
    room = compile_stored(kvl, messages, created)
    assert "score_users_for_model_evaluation" not in room.ids and "retrieve_model_quality_report" in room.ids
    upgraded = json.loads(kvl.upgrade_media_insights_vud_to_latest(json.dumps(created)))
    assert list(upgraded["v0"]["compute"]) == ["v5"]
    compute = upgraded["v0"]["compute"]["v5"]
    assert compute.pop("dataPartnerEmails") is None and compute == created["v0"]["compute"]["v0"]
    later = compile_stored(kvl, messages, upgraded)
    assert "score_users_for_model_evaluation" in later.ids


@pytest.mark.parametrize("changes, message", [
    ({"advertiserEmails": []},
     "User adv@x.io is set as the main advertiser, however is not listed in the advertiser list []"),
    ({"publisherEmails": ["o@x.io", 'a"b']},
     'User pub@x.io is set as the main publisher, however is not listed in the publisher list ["o@x.io", "a\\"b"]'),
    ({"advertiserEmails": ["adv@x.io", "pub@x.io"]}, "User pub@x.io cannot have multiple roles"),
    ({"observerEmails": ["x@x.io"], "agencyEmails": ["x@x.io"]}, "User x@x.io cannot have multiple roles"),
    ({"pythonEnclaveSpecification": {**mi_rooms.PYTHON, "attestationProtoBase64": "a*"}, "advertiserEmails": []},
     "Failed to decode attestation specification: "),
    ({"driverEnclaveSpecification": {**mi_rooms.DRIVER, "attestationProtoBase64": ""}},
     "failed to decode Protobuf message: "),
    ({"hashMatchingIdWith": "SHA1"}, "Unknown media insights computation definition"),
    ({"rateLimitPublishDataNumPerWindow": None}, "Unknown media insights computation definition"),
])
def test_refusals_are_reported_with_their_texts(kvl, changes, message):
    with pytest.raises(OSError) as error:
        kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room("v0", ["ENABLE_DATA_PARTNER"], **changes)))
    if message.endswith(": "):
        assert str(error.value).startswith(COMPILE + message)
    else:
        assert str(error.value) == COMPILE + message


def test_repeated_users_give_repeated_elements(kvl, messages):
    room = compile_room(kvl, messages, observerEmails=["o@x.io", "o@x.io"], agencyEmails=[])
    assert room.ids.count("permission_observer_o@x.io") == 2
    assert not any(i.startswith("permission_agency_") for i in room.ids)

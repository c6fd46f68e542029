# Lookalike media rooms: the stored room and its reader's texts, creation
# (features, consumes, stored compute) and the queries answered without
# compiling.
import json

import pytest

import lm_rooms as lm

UNKNOWN_COMPUTE = "Encountered an unknown compute version that is not known to this version of the compiler"
VERSIONS = "expected one of `v0`, `v1`, `v2`, `v3`"
EMPTY_CONSUMES = {"optional": [], "required": []}


def features_error(kvl, text):
    with pytest.raises(OSError) as info:
        kvl.get_lookalike_media_data_room_features_serialized(text)
    return str(info.value).removeprefix("Failed to get features for LMDCR: ")


def legacy_room(version, **changes):
    record = {
        "id": "old", "name": "Old room", "mainPublisherEmail": "p@x", "mainAdvertiserEmail": "a@x",
        "publisherEmails": ["p@x"], "advertiserEmails": ["a@x"], "observerEmails": [], "agencyEmails": [],
        "enableDownloadByPublisher": True, "enableDownloadByAdvertiser": False, "enableDownloadByAgency": False,
        "enableOverlapInsights": True, "enableAuditLogRetrieval": True, "enableDevComputations": True,
        "authenticationRootCertificatePem": "pem", "driverEnclaveSpecification": lm.DRIVER,
        "pythonEnclaveSpecification": lm.PYTHON, "matchingIdFormat": "STRING", "hashMatchingIdWith": None,
    }
    record.update(changes)
    return json.dumps({version: record})


@pytest.mark.parametrize("text, message", [
    ('"v3"', "invalid type: unit variant, expected newtype variant"),
    ('"v9"', f"unknown variant `v9`, {VERSIONS} at line 1 column 4"),
    ('{"v4":{}}', f"unknown variant `v4`, {VERSIONS} at line 1 column 5"),
    ('{"V3":{}}', f"unknown variant `V3`, {VERSIONS} at line 1 column 5"),
    ('{}', "expected value at line 1 column 2"),
    ('', "EOF while parsing a value at line 1 column 0"),
    ('{"v3":{}}', "missing field `features` at line 1 column 8"),
    ('{"v3":{"features":[],"consumes":{"optional":[],"required":[]}}}', "missing field `compute` at line 1 column 62"),
    ('{"v3":{"features":[],"features":[]}}', "duplicate field `features` at line 1 column 31"),
    ('{"v3":[[],{"optional":[],"required":[]}]}',
     "invalid length 2, expected struct LookalikeMediaVudWrapper with 3 elements at line 1 column 40"),
    ('{"v3":5}', "invalid type: integer `5`, expected struct LookalikeMediaVudWrapper at line 1 column 7"),
    ('{"v3":{"features":[],"consumes":{"optional":[],"required":[]},"compute":null},"v2":{}}',
     "expected value at line 1 column 77"),
    ('{"v3":{"features":[],"consumes":{"optional":[],"required":[]},"compute":null}} x',
     "trailing characters at line 1 column 80"),
])
def test_reader_errors(kvl, text, message):
    assert features_error(kvl, text) == message


@pytest.mark.parametrize("compute", [
    None, "v3", 5, [], {}, {"v4": {}}, {"v1": {}},
    {"v3": {}, "v2": {}},
    # a known record that fails to read: missing field, null for a stored number
    {"v3": {"id": "x"}},
    "rate limit null",
    "model evaluation without postScopeMerge",
])
def test_compute_that_is_not_known_reads_and_refuses_to_compile(kvl, compute):
    record = json.loads(lm.stored([], "v3"))["v3"]["compute"]["v3"]
    if compute == "rate limit null":
        compute = {"v3": dict(record, rateLimitPublishDataWindowSeconds=None)}
    elif compute == "model evaluation without postScopeMerge":
        compute = {"v1": dict(record, modelEvaluation={"preScopeMerge": []})}
    text = json.dumps({"v3": {"features": ["ENABLE_DEBUG_MODE"], "consumes": EMPTY_CONSUMES, "compute": compute,
                              "extra": {"deep": [[[{"x": 1}]]]}}})
    assert kvl.get_lookalike_media_data_room_features_serialized(text) == ["ENABLE_DEBUG_MODE"]
    assert kvl.get_lookalike_media_data_room_consumed_datasets_serialized(text) == '{"optional":[],"required":[]}'
    with pytest.raises(OSError) as info:
        kvl.compile_lookalike_media_data_room_serialized(text)
    assert str(info.value) == "Failed to compile LAL VUD: " + UNKNOWN_COMPUTE
    # Written back (in a request to publish it) the compute is null and the
    # unknown key is gone; compiling stops before anything is sent.
    with pytest.raises(OSError, match=UNKNOWN_COMPUTE):
        kvl.compile_lookalike_media_request_serialized(
            json.dumps({"publishDataRoom": {"dataRoom": json.loads(text), "showOrganizationLogo": False,
                                            "requirePassword": False}}), lm.USER_AUTH)


def test_stored_room_defaults_and_rewrite(kvl):
    record = json.loads(lm.stored([], "v2"))["v3"]["compute"]["v2"]
    del record["rateLimitPublishDataWindowSeconds"], record["rateLimitPublishDataNumPerWindow"]
    record["hashMatchingIdWith"] = None
    del record["modelEvaluation"]
    record["dataPartnerEmails"] = ["ignored"]
    room = {"v3": {"consumes": EMPTY_CONSUMES, "compute": {"v2": record}, "features": ["B", "A", "A"]}}
    created = kvl.create_lookalike_media_data_room_serialized(json.dumps(lm.creation("v2")))
    written = json.loads(created)["v3"]["compute"]["v2"]
    assert list(written) == [
        "id", "name", "mainPublisherEmail", "mainAdvertiserEmail", "publisherEmails", "advertiserEmails",
        "observerEmails", "agencyEmails", "enableDebugMode", "matchingIdFormat", "hashMatchingIdWith",
        "modelEvaluation", "authenticationRootCertificatePem", "driverEnclaveSpecification",
        "pythonEnclaveSpecification", "rateLimitPublishDataWindowSeconds", "rateLimitPublishDataNumPerWindow"]
    # The stored record read with its defaults compiles like the created one.
    assert kvl.compile_lookalike_media_data_room_serialized(json.dumps(room)) == \
        kvl.compile_lookalike_media_data_room_serialized(
            json.dumps({"v3": dict(json.loads(created)["v3"], features=["B", "A", "A"], consumes=EMPTY_CONSUMES)}))
    assert kvl.get_lookalike_media_data_room_features_serialized(json.dumps(room)) == ["B", "A", "A"]


# (compute version, changes, expected features)
FEATURE_CASES = [
    ("v2", {}, ["ENABLE_TIMER_REPORT", "GENERATE_INSIGHTS_COMPUTATION"]),
    ("v2", {"enableRateLimitingOnPublishDataset": None},
     ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_TIMER_REPORT", "GENERATE_INSIGHTS_COMPUTATION"]),
    ("v3", {"enableAuditLogRetrieval": True, "enableDevComputations": True, "enableDebugMode": True,
            "enableRateLimitingOnPublishDataset": True,
            "modelEvaluation": {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": ["JACCARD"]}},
     ["ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
      "ENABLE_TIMER_REPORT", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE",
      "GENERATE_INSIGHTS_COMPUTATION", "NOISY_OUTPUTS"]),
    ("v3", {"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}},
     ["ENABLE_TIMER_REPORT", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "GENERATE_INSIGHTS_COMPUTATION", "NOISY_OUTPUTS"]),
    ("v1", {"enableDebugMode": True}, ["ENABLE_TIMER_REPORT", "ENABLE_DEBUG_MODE", "GENERATE_INSIGHTS_COMPUTATION"]),
    ("v0", {}, ["GENERATE_INSIGHTS_COMPUTATION"]),
    ("v0", {"enableDevComputations": True, "enableRateLimitingOnPublishDataset": None},
     ["ENABLE_DEV_COMPUTATIONS", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "GENERATE_INSIGHTS_COMPUTATION"]),
]


@pytest.mark.parametrize("version, changes, expected", FEATURE_CASES)
def test_creation_features(kvl, version, changes, expected):
    room = lm.create(kvl, version, **changes)
    assert json.loads(room)["v3"]["features"] == expected
    assert kvl.get_lookalike_media_data_room_features_serialized(room) == expected
    # Creating twice gives the same text; the text reads back to itself.
    assert lm.create(kvl, version, **changes) == room


@pytest.mark.parametrize("version, changes, optional, format_value, hashing", [
    ("v0", {}, ["DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA"], "STRING", "UNHASHED"),
    ("v3", {"matchingIdFormat": "HASH_SHA256_HEX"}, ["DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA", "MULTIPLE_MATCHING_ID"],
     "HASH_SHA256_HEX", "UNHASHED"),
    ("v2", {"matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX"},
     ["DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA", "MULTIPLE_MATCHING_ID"], "EMAIL", "SHA256_HEX"),
])
def test_creation_consumes(kvl, version, changes, optional, format_value, hashing):
    room = lm.create(kvl, version, **changes)
    consumes = json.loads(room)["v3"]["consumes"]
    assert [f["name"] for f in consumes["optional"]] == optional
    assert consumes["required"] == [
        {"name": "MATCHING_DATA", "details": {"type": "DATASET"}},
        {"name": "SEGMENTS_DATA", "details": {"type": "DATASET"}},
        {"name": "MATCHING_DATA_USER_ID_FORMAT", "details": {"type": "PROPERTY", "value": format_value}},
        {"name": "MATCHING_DATA_USER_ID_HASHING_ALGORITHM", "details": {"type": "PROPERTY", "value": hashing}},
    ]
    # SUPPORTED and PROPERTY flags are no datasets.
    assert kvl.get_lookalike_media_data_room_consumed_datasets_serialized(room) == \
        '{"optional":["DEMOGRAPHICS_DATA","EMBEDDINGS_DATA"],"required":["MATCHING_DATA","SEGMENTS_DATA"]}'


def test_creation_moves_values_and_applies_rate_limit_defaults(kvl):
    room = json.loads(lm.create(kvl, "v3", publisherEmails=[" P@x ", " P@x "], rateLimitPublishDataNumPerWindow=0))
    compute = room["v3"]["compute"]["v3"]
    assert compute["publisherEmails"] == [" P@x ", " P@x "]
    assert (compute["rateLimitPublishDataWindowSeconds"], compute["rateLimitPublishDataNumPerWindow"]) == (604800, 0)
    assert compute["hashMatchingIdWith"] is None and compute["modelEvaluation"] is None
    for switch in ("enableAuditLogRetrieval", "enableDevComputations", "enableRateLimitingOnPublishDataset"):
        assert switch not in compute


@pytest.mark.parametrize("changes, message", [
    ({"enableDebugMode": None}, "missing field `enableDebugMode`"),
    ({"name": None, "matchingIdFormat": None}, "missing field `name`"),
    ({"rateLimitPublishDataWindowSeconds": -1}, "invalid value: integer `-1`, expected u32"),
    ({"rateLimitPublishDataWindowSeconds": 4294967296}, "invalid value: integer `4294967296`, expected u32"),
    ({"rateLimitPublishDataWindowSeconds": 1.5}, "invalid type: floating point `1.5`, expected u32"),
    ({"matchingIdFormat": "string"}, "unknown variant `string`"),
])
def test_creation_record_errors(kvl, changes, message):
    with pytest.raises(OSError) as info:
        lm.create(kvl, "v3", **changes)
    text = str(info.value)
    assert text.startswith("Failed to create LAL VUD: " + message), text
    assert " at line 1 column " in text


@pytest.mark.parametrize("text, message", [
    ('{"v3":{"v4":{}}}', f"unknown variant `v4`, {VERSIONS} at line 1 column 11"),
    ('{"v3":"v3"}', "invalid type: unit variant, expected newtype variant"),
    ('{"v3":{"v3":5}}', "invalid type: integer `5`, expected struct CreateLookalikeMediaVudComputeV3 at line 1 column 13"),
    ('{"v3":{"v2":[]}}',
     "invalid length 0, expected struct CreateLookalikeMediaVudComputeV2 with 20 elements at line 1 column 14"),
])
def test_creation_envelope_errors(kvl, text, message):
    with pytest.raises(OSError) as info:
        kvl.create_lookalike_media_data_room_serialized(text)
    assert str(info.value) == "Failed to create LAL VUD: " + message


def test_creation_array_form_and_equal_records_under_v2_and_v3(kvl):
    record = lm.creation("v3")["v3"]["v3"]
    as_array = list(record.values())
    from_array = kvl.create_lookalike_media_data_room_serialized(json.dumps({"v3": {"v3": as_array}}))
    assert from_array == lm.create(kvl, "v3")
    v2 = json.loads(lm.create(kvl, "v2"))["v3"]["compute"]["v2"]
    v3 = json.loads(lm.create(kvl, "v3"))["v3"]["compute"]["v3"]
    assert v2 == v3


@pytest.mark.parametrize("version", ["v0", "v1", "v2"])
def test_legacy_rooms(kvl, version):
    text = legacy_room(version, matchingIdFormat="EMAIL")
    assert kvl.get_lookalike_media_data_room_features_serialized(text) == ["GENERATE_INSIGHTS_COMPUTATION"]
    assert kvl.get_lookalike_media_data_room_consumed_datasets_serialized(text) == \
        '{"optional":["DEMOGRAPHICS_DATA","EMBEDDINGS_DATA"],"required":["MATCHING_DATA","SEGMENTS_DATA"]}'
    # Creation stores a legacy input as it is.
    assert kvl.create_lookalike_media_data_room_serialized(text) == json.dumps(json.loads(text), separators=(",", ":"))
    # It compiles with its version's compiler (test_lookalike_media_legacy.py).
    assert lm.unframe(kvl.compile_lookalike_media_data_room_serialized(text)).startswith(b"\n\x03old")


@pytest.mark.parametrize("version, changes, features", [
    ("v0", {}, ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "GENERATE_INSIGHTS_COMPUTATION"]),
    ("v1", {"enableDebugMode": True, "modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}},
     ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_TIMER_REPORT", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
      "ENABLE_DEBUG_MODE", "GENERATE_INSIGHTS_COMPUTATION"]),
])
def test_computes_of_versions_0_and_1_create_and_compile(kvl, messages, version, changes, features):
    room = lm.create(kvl, version, enableRateLimitingOnPublishDataset=True, **changes)
    assert json.loads(room)["v3"]["features"] == features
    ids = lm.element_ids(lm.compiled(kvl, messages, room))
    assert ("retrieve_model_quality_report" in ids, "score_users_log" in ids) == (version == "v1",) * 2
    assert ids[-5:-4] == ["authentication_method"]


def test_stored_consumes_answer_the_queries(kvl):
    dataset = {"type": "DATASET"}
    consumes = {"optional": [{"name": "X", "details": None}],
                "required": [{"name": "MATCHING_DATA", "details": dataset}, {"name": "MATCHING_DATA", "details": dataset},
                             {"name": "P", "details": {"type": "PROPERTY", "value": "v"}}]}
    text = lm.stored([], "v3", consumes=consumes)
    assert kvl.get_lookalike_media_data_room_consumed_datasets_serialized(text) == \
        '{"optional":[],"required":["MATCHING_DATA","MATCHING_DATA"]}'
    assert kvl.get_lookalike_media_data_room_features_serialized(text) == []
    assert kvl.get_lookalike_media_data_room_consumed_datasets_serialized(lm_vud_serialized=text).startswith("{")


def test_stored_compute_array_form(kvl):
    room = json.loads(lm.create(kvl, "v3"))
    values = list(room["v3"]["compute"]["v3"].values())
    full = kvl.compile_lookalike_media_data_room_serialized(json.dumps(room))
    # the two rate limits may be left off the end; any other field may not
    room["v3"]["compute"] = {"v3": values[:15]}
    assert kvl.compile_lookalike_media_data_room_serialized(json.dumps(room)) == full
    room["v3"]["compute"] = {"v3": values[:11]}
    with pytest.raises(OSError, match=UNKNOWN_COMPUTE):
        kvl.compile_lookalike_media_data_room_serialized(json.dumps(room))

"""Stored media insights rooms through Python: reading, the feature and
requirement queries, creation and compile dispatch, and the upgrade to the
newest compute version."""
import json

import pytest

import mi_rooms as m

FEATURES = "Failed to get features for MIDCR: "
REQUIREMENTS = "Failed to get requirements for MIDCR: "
COMPILE = "Failed to compile Media Insights VUD: "
CREATE = "Failed to create Media Insights VUD: "
UPGRADE = "Failed to upgrade Media Insights VUD: "
UNKNOWN_COMPILE = "Unknown media insights computation definition"
UNKNOWN_UPGRADE = "Cannot convert an unknown compute payload to a next version"


def fails(function, argument, expected):
    with pytest.raises(OSError) as info:
        function(m.text(argument))
    assert str(info.value) == expected


def upgraded(kvl, value):
    return json.loads(kvl.upgrade_media_insights_vud_to_latest(m.text(value)))


# --- reading the stored room -------------------------------------------------

def test_queries_answer_from_the_stored_values_whatever_the_compute(kvl):
    consumes = {"optional": [{"name": "SEGMENTS_DATA", "details": {"type": "SUPPORTED"}}],
                "required": {"or": [{"has": {"name": "MATCHING_DATA", "details": {"type": "DATASET"}}},
                                    {"and": []}]}}
    for compute in [m.tagged("v5"), {"v6": {}}, None]:
        room = m.room(compute, features=["B", "A", "B"], consumes=consumes)
        assert kvl.get_media_insights_vud_features_serialized(m.text(room)) == ["B", "A", "B"]
        assert kvl.get_media_insights_data_room_requirements_serialized(m.text(room)) == m.compact(consumes)


@pytest.mark.parametrize("consumes, written", [
    ({"optional": []}, {"optional": [], "required": None}),
    ({"optional": [], "required": None, "other": [[{}]]}, {"optional": [], "required": None}),
    ([[], {"exclusiveOr": [{"has": {"name": "X", "details": {"type": "PROPERTY", "value": "p"}}}]}],
     {"optional": [], "required": {"exclusiveOr": [
         {"has": {"name": "X", "details": {"type": "PROPERTY", "value": "p"}}}]}}),
    # Details of any other shape are kept as unknown and written as null.
    ({"optional": [{"name": "X", "details": {"type": "SOMETHING"}}]},
     {"optional": [{"name": "X", "details": None}], "required": None}),
    ({"optional": [], "required": {"has": {"name": "X", "details": [1, {}]}}},
     {"optional": [], "required": {"has": {"name": "X", "details": None}}}),
])
def test_requirements_are_written_back_in_their_canonical_form(kvl, consumes, written):
    room = m.room(None, consumes=consumes)
    assert kvl.get_media_insights_data_room_requirements_serialized(m.text(room)) == m.compact(written)


BODY = '"features":[],"consumes":{"optional":[]},"compute":null'
# (stored room text, error text behind the prefix)
MALFORMED_ROOMS = [
    ('"v0"', "invalid type: unit variant, expected newtype variant"),
    ('{"v1":{%s}}' % BODY, "unknown variant `v1`, expected `v0` at line 1 column 5"),
    ('{"v0":{%s},"v0":{%s}}' % (BODY, BODY), "expected value at line 1 column 63"),
    ('[{%s}]' % BODY, "expected value at line 1 column 1"),
    ('{"v0":{%s}} x' % BODY, "trailing characters at line 1 column 66"),
    ('{"v0":7}', "invalid type: integer `7`, expected struct MediaInsightsVudInner at line 1 column 7"),
    ('{"v0":{"consumes":{"optional":[]},"compute":null}}', "missing field `features` at line 1 column 49"),
    ('{"v0":{"features":[],"compute":null}}', "missing field `consumes` at line 1 column 36"),
    ('{"v0":{"features":[],"consumes":{"optional":[]}}}', "missing field `compute` at line 1 column 48"),
    ('{"v0":{"features":[],"features":[],"consumes":{"optional":[]},"compute":null}}',
     "duplicate field `features` at line 1 column 31"),
    ('{"v0":{"features":"A","consumes":{"optional":[]},"compute":null}}',
     'invalid type: string "A", expected a sequence at line 1 column 21'),
    ('{"v0":{"features":[1],"consumes":{"optional":[]},"compute":null}}',
     "invalid type: integer `1`, expected a string at line 1 column 20"),
    ('{"v0":[[],{"optional":[]}]}', "invalid length 2, expected struct MediaInsightsVudInner with 3 elements "
                                    "at line 1 column 26"),
    # What the room requires of a data lab.
    ('{"v0":{"features":[],"consumes":{},"compute":null}}', "missing field `optional` at line 1 column 34"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"optional":[]},"compute":null}}',
     "duplicate field `optional` at line 1 column 57"),
    ('{"v0":{"features":[],"consumes":[[]],"compute":null}}',
     "invalid length 1, expected struct ConsumerRequirements with 2 elements at line 1 column 36"),
    ('{"v0":{"features":[],"consumes":[[],null,1],"compute":null}}', "trailing characters at line 1 column 42"),
    ('{"v0":{"features":[],"consumes":"x","compute":null}}',
     'invalid type: string "x", expected struct ConsumerRequirements at line 1 column 35'),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{"nor":[]}},"compute":null}}',
     "unknown variant `nor`, expected one of `or`, `and`, `exclusiveOr`, `has` at line 1 column 64"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":"or"},"compute":null}}',
     "invalid type: unit variant, expected newtype variant at line 1 column 63"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":"Or"},"compute":null}}',
     "unknown variant `Or`, expected one of `or`, `and`, `exclusiveOr`, `has` at line 1 column 62"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{"or":[],"and":[]}},"compute":null}}',
     "expected value at line 1 column 66"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{}},"compute":null}}',
     "expected value at line 1 column 60"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":[]},"compute":null}}',
     "expected value at line 1 column 59"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{"or":[null]}},"compute":null}}',
     "expected value at line 1 column 66"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{"or":{}}},"compute":null}}',
     "invalid type: map, expected a sequence at line 1 column 64"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":{"has":{"name":"X"}}},"compute":null}}',
     "missing field `details` at line 1 column 77"),
]


@pytest.mark.parametrize("text, message", MALFORMED_ROOMS)
def test_malformed_rooms_are_refused_with_the_reader_text(kvl, text, message):
    fails(kvl.get_media_insights_vud_features_serialized, text, FEATURES + message)
    fails(kvl.get_media_insights_data_room_requirements_serialized, text, REQUIREMENTS + message)
    fails(kvl.compile_media_insights_vud_serialized, text, COMPILE + message)


def test_deep_nesting_is_refused_even_inside_the_compute(kvl):
    deep = '{"v0":{"features":[],"consumes":{"optional":[]},"compute":%s}}' % ("[" * 125 + "]" * 125)
    assert kvl.get_media_insights_vud_features_serialized(deep) == []
    too_deep = '{"v0":{"features":[],"consumes":{"optional":[]},"compute":%s}}' % ("[" * 126 + "]" * 126)
    fails(kvl.get_media_insights_vud_features_serialized, too_deep,
          FEATURES + "recursion limit exceeded at line 1 column 184")


def test_the_upgrade_reports_reading_errors_in_their_debug_form(kvl):
    fails(kvl.upgrade_media_insights_vud_to_latest, '{"v0":{"features":[]}}',
          'Failed to decode input: Error("missing field `consumes`", line: 1, column: 21)')


# --- computes that do not read as a known version ----------------------------

UNKNOWN_COMPUTES = [
    None,
    {"v6": m.compute("v5")},
    {"v3": m.compute("v3"), "v4": m.compute("v4")},
    "v5",
    17,
    {"v5": m.compute(drop=["id"])},
    {"v5": m.compute(drop=["id"], ID="room-1")},
    {"v5": m.compute(drop=["driverEnclaveSpecification"])},
    {"v5": m.compute(id=None)},
    {"v5": m.compute(publisherEmails=[1])},
    {"v5": m.compute(matchingIdFormat="string")},
    {"v5": m.compute(hashMatchingIdWith="SHA1")},
    {"v5": m.compute(modelEvaluation={"preScopeMerge": ["jaccard"], "postScopeMerge": []})},
    {"v5": m.compute(modelEvaluation={"preScopeMerge": []})},
    {"v5": m.compute(modelEvaluation=[[], [], []])},
    {"v5": m.compute(modelEvaluation="JACCARD")},
    {"v5": m.compute(pythonEnclaveSpecification={**m.PYTHON, "workerProtocol": 4294967296})},
    {"v5": m.compute(pythonEnclaveSpecification={**m.PYTHON, "workerProtocol": -1})},
    {"v5": m.compute(pythonEnclaveSpecification={**m.PYTHON, "workerProtocol": 2.0})},
    {"v5": m.compute(pythonEnclaveSpecification={"Id": "python", "attestationProtoBase64": "", "workerProtocol": 1})},
    {"v5": m.compute(pythonEnclaveSpecification=["python", ""])},
    {"v5": m.compute(rateLimitPublishDataWindowSeconds=None)},
    {"v5": m.compute(rateLimitPublishDataWindowSeconds=-1)},
    {"v5": m.compute(rateLimitPublishDataWindowSeconds=4294967296)},
    {"v5": m.compute(rateLimitPublishDataNumPerWindow=10.0)},
    # Versions 0 and 1 have no data partners; 2 and later need the key.
    {"v2": m.compute("v2", drop=["dataPartnerEmails"]) | {"dataPartnerEmails": 1}},
    {"v3": list(m.compute("v3").values())[:14]},
    {"v3": list(m.compute("v3").values()) + [1]},
]


@pytest.mark.parametrize("compute", UNKNOWN_COMPUTES, ids=range(len(UNKNOWN_COMPUTES)))
def test_a_compute_of_no_known_version_reads_and_is_refused_where_used(kvl, compute):
    room = m.room(compute)
    assert kvl.get_media_insights_vud_features_serialized(m.text(room)) == ["ENABLE_INSIGHTS"]
    fails(kvl.compile_media_insights_vud_serialized, room, COMPILE + UNKNOWN_COMPILE)
    fails(kvl.upgrade_media_insights_vud_to_latest, room, UPGRADE + UNKNOWN_UPGRADE)


def test_a_repeated_compute_key_is_unknown_even_when_one_value_is_null(kvl):
    record = m.compact(m.compute())
    text = '{"v0":{"features":[],"consumes":{"optional":[]},"compute":{"v5":%s}}}' % (
        record[:-1] + ',"hashMatchingIdWith":null}')
    fails(kvl.upgrade_media_insights_vud_to_latest, text, UPGRADE + UNKNOWN_UPGRADE)


# --- known computes and the upgrade ------------------------------------------

@pytest.mark.parametrize("version", m.VERSIONS)
def test_every_version_upgrades_to_v5_with_every_field_carried_over(kvl, version):
    consumes = {"optional": [{"name": "F", "details": {"type": "SUPPORTED"}}], "required": None}
    partners = None if version in ("v0", "v1") else ["dp1@x.io", "dp0@x.io"]
    changes = {} if partners is None else {"dataPartnerEmails": partners}
    room = m.room({version: m.compute(version, hashMatchingIdWith="SHA256_HEX", **changes)},
                  features=["ENABLE_OLD_SWITCH", "ENABLE_INSIGHTS"], consumes=consumes)
    result = upgraded(kvl, room)
    expected = m.room({"v5": m.compute("v5", hashMatchingIdWith="SHA256_HEX", dataPartnerEmails=partners)},
                      features=["ENABLE_OLD_SWITCH", "ENABLE_INSIGHTS"], consumes=consumes)
    assert result == expected
    # Keys in the written order, and a second upgrade changes nothing.
    assert list(result["v0"]["compute"]["v5"]) == list(m.compute("v5"))
    assert upgraded(kvl, result) == result


def test_a_v5_room_comes_back_as_written(kvl):
    room = m.compact(m.room(m.tagged("v5", dataPartnerEmails=[])))
    assert kvl.upgrade_media_insights_vud_to_latest(room) == room


@pytest.mark.parametrize("changes, written", [
    # Defaults of the rate limits; absent optional keys written as null.
    ({"drop": ["rateLimitPublishDataWindowSeconds", "rateLimitPublishDataNumPerWindow", "dataPartnerEmails",
               "hashMatchingIdWith", "modelEvaluation"]},
     {"dataPartnerEmails": None, "hashMatchingIdWith": None, "modelEvaluation": None}),
    ({"rateLimitPublishDataWindowSeconds": 0, "rateLimitPublishDataNumPerWindow": 4294967295},
     {"rateLimitPublishDataWindowSeconds": 0, "rateLimitPublishDataNumPerWindow": 4294967295}),
    ({"enableDebugMode": True, "id": "r"}, {"id": "r"}),
    ({"modelEvaluation": [["DISTANCE_TO_EMBEDDING"], [{"JACCARD": None}]]},
     {"modelEvaluation": {"preScopeMerge": ["DISTANCE_TO_EMBEDDING"], "postScopeMerge": ["JACCARD"]}}),
    ({"pythonEnclaveSpecification": {"workerProtocol": 4294967295, "extra": [{"a": []}], "id": "",
                                     "attestationProtoBase64": ""}},
     {"pythonEnclaveSpecification": {"id": "", "attestationProtoBase64": "", "workerProtocol": 4294967295}}),
    ({"pythonEnclaveSpecification": ["p", "AA", 7]},
     {"pythonEnclaveSpecification": {"id": "p", "attestationProtoBase64": "AA", "workerProtocol": 7}}),
])
def test_compute_records_read_leniently_and_write_every_key(kvl, changes, written):
    result = upgraded(kvl, m.room(m.tagged("v4", **changes)))
    assert result["v0"]["compute"] == {"v5": {**m.compute("v5"), **written}}


def test_the_array_form_of_a_compute_may_leave_the_rate_limits_off(kvl):
    values = list(m.compute("v3").values())
    for record in (values[:15], values[:16], values):
        assert upgraded(kvl, m.room({"v3": record}))["v0"]["compute"] == {"v5": m.compute("v5")}


def test_keys_of_the_room_body_in_any_order_and_extra_keys_are_dropped(kvl):
    text = '{"v0":{"compute":%s,"extra":{"a":[1,{}]},"consumes":{"optional":[]},"features":["A"]}}' % (
        m.compact(m.tagged("v5")))
    assert upgraded(kvl, text) == m.room(m.tagged("v5"), features=["A"])


# --- creation and compile dispatch -------------------------------------------

@pytest.mark.parametrize("text, message", [
    ('{"v6":{}}', "unknown variant `v6`, expected one of `v0`, `v1`, `v2`, `v3`, `v4`, `v5` at line 1 column 5"),
    ('"v5"', "invalid type: unit variant, expected newtype variant"),
    ('{"v5"', "EOF while parsing an object at line 1 column 5"),
])
def test_creation_payloads_of_no_version_are_refused(kvl, text, message):
    fails(kvl.create_media_insights_vud_serialized, text, CREATE + message)


@pytest.mark.parametrize("version", m.VERSIONS)
def test_each_version_is_created_and_compiled_by_its_own_version(kvl, version):
    # Every version has its creation and compiler: an empty payload is
    # refused by the reader of that version's record, and a stored room of
    # the version compiles.
    try:
        created = json.loads(kvl.create_media_insights_vud_serialized(json.dumps({version: {}})))
        assert list(created["v0"]["compute"]) == [version]
    except OSError as error:
        assert not str(error).startswith(CREATE + "Media insights compute version")
    assert kvl.compile_media_insights_vud_serialized(m.text(m.room(m.tagged(version))))


@pytest.mark.parametrize("version, record, known", [
    # The array form may stop after the enclave specifications, not before.
    ("v1", list(m.compute("v1").values())[:14], True),
    ("v1", list(m.compute("v1").values())[:15], True),
    ("v1", list(m.compute("v1").values())[:13], False),
    ("v1", list(m.compute("v1").values()) + [None], False),
    ("v2", list(m.compute("v2").values())[:15], True),
    ("v2", list(m.compute("v2").values())[:14], False),
    ("v2", list(m.compute("v2").values()) + [None], False),
    # A version 1 record has no data partners: the key is skipped.
    ("v1", m.compute("v1", dataPartnerEmails=["dp@x.io"]), True),
    ("v2", m.compute("v2", drop=["dataPartnerEmails"]), True),
])
def test_records_of_versions_1_and_2(kvl, version, record, known):
    room = m.room({version: record})
    if known:
        assert upgraded(kvl, room)["v0"]["compute"] == {"v5": m.compute("v5")}
    else:
        fails(kvl.upgrade_media_insights_vud_to_latest, room, UPGRADE + UNKNOWN_UPGRADE)

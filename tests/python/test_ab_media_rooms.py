# Stored audience builder rooms: reading and writing, unknown computes, the
# creation and compile dispatch over compute versions, the feature and
# requirement queries and the upgrade to the newest compute version.
import json

import pytest

import ab_compile
from ab_rooms import FIELDS, KEYS, NO_TREE, VERSIONS, compact, compute, room, text

FEATURES = "Failed to get features for Audience Builder VUD: "
REQUIREMENTS = "Failed to get requirements for Audience Builder VUD: "
COMPILE = "Failed to compile Audience Builder VUD: "
CREATE = "Failed to create Audience Builder VUD: "
UPGRADE = "Failed to upgrade Audience Builder VUD: "
DECODE = "Failed to decode input: "
UNKNOWN_COMPILE = "Unknown media insights computation definition"
UNKNOWN_UPGRADE = "Cannot convert an unknown compute payload to a next version"
EIGHT = "`v0`, `v1`, `v2`, `v3`, `v4`, `v5`, `v6`, `v7`"
FLAG = {"name": "MATCHING_DATA_USER_ID_FORMAT", "details": {"type": "PROPERTY", "value": "\"EMAIL\""}}
TREE = {"optional": [{"name": "SEGMENTS_DATA", "details": {"type": "SUPPORTED"}}],
        "required": {"or": [{"has": FLAG}, {"and": []}]}}


def error_of(fn, *args):
    with pytest.raises(OSError) as info:
        fn(*args)
    assert len(info.value.args) == 1
    return info.value.args[0]


def upgraded_compute(kvl, compute_value):
    out = json.loads(kvl.upgrade_ab_media_vud_to_latest(text(room(compute_value))))
    return out["v0"]["compute"]


# (room text, message with position) for every reader failure.
BAD_ROOMS = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("  \n ", "EOF while parsing a value at line 2 column 1"),
    ("{", "EOF while parsing a value at line 1 column 1"),
    ('{"v0":', "EOF while parsing a value at line 1 column 6"),
    ("5", "expected value at line 1 column 1"),
    ("[]", "expected value at line 1 column 1"),
    ("{}", "expected value at line 1 column 2"),
    ("{1:2}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"),
    ('{"v1":{}}', "unknown variant `v1`, expected `v0` at line 1 column 5"),
    ('"v9"', "unknown variant `v9`, expected `v0` at line 1 column 4"),
    ('"v0"', "invalid type: unit variant, expected newtype variant"),
    ('{"v0" 1}', "expected `:` at line 1 column 7"),
    ('{"v0":5}', "invalid type: integer `5`, expected struct AbMediaVudInner at line 1 column 7"),
    ('{"v0":[[],{"optional":[],"required":null}]}',
     "invalid length 2, expected struct AbMediaVudInner with 3 elements at line 1 column 42"),
    ('{"v0":[[],{"optional":[],"required":null},null,1]}', "trailing characters at line 1 column 48"),
    ('{"v0":{"features":[],"features":[]}}', "duplicate field `features` at line 1 column 31"),
    ('{"v0":{"consumes":{"optional":[],"required":null}}}', "missing field `features` at line 1 column 50"),
    ('{"v0":{"features":[],"compute":null}}', "missing field `consumes` at line 1 column 36"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null}}}',
     "missing field `compute` at line 1 column 64"),
    ('{"v0":{"features":"F","consumes":{"optional":[],"required":null},"compute":null}}',
     'invalid type: string "F", expected a sequence at line 1 column 21'),
    ('{"v0":{"features":[1],"consumes":{"optional":[],"required":null},"compute":null}}',
     "invalid type: integer `1`, expected a string at line 1 column 20"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null},"compute":null},"v1":{}}',
     "expected value at line 1 column 79"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null},"compute":null}', 
     "EOF while parsing an object at line 1 column 79"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null},"compute":null}} x',
     "trailing characters at line 1 column 82"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null},"compute":{"v7":[}}}',
     "expected value at line 1 column 82"),
    ('{"v0":{"features":[],"consumes":{"optional":[],"required":null},"compute":' + "[" * 130 + "]" * 130 + "}}",
     "recursion limit exceeded at line 1 column 200"),
]


@pytest.mark.parametrize("bad, message", BAD_ROOMS)
def test_unreadable_rooms(kvl, bad, message):
    got = error_of(kvl.get_ab_media_vud_features_serialized, bad)
    assert got == FEATURES + message
    for fn, prefix in [(kvl.compile_ab_media_vud_serialized, COMPILE),
                       (kvl.get_ab_media_data_room_requirements_serialized, REQUIREMENTS)]:
        assert error_of(fn, bad) == prefix + message


def test_upgrade_reports_unreadable_rooms_in_debug_form(kvl):
    assert error_of(kvl.upgrade_ab_media_vud_to_latest, '{"v1":{}}') == (
        DECODE + 'Error("unknown variant `v1`, expected `v0`", line: 1, column: 5)')
    assert error_of(kvl.upgrade_ab_media_vud_to_latest, '"v0"') == (
        DECODE + 'Error("invalid type: unit variant, expected newtype variant", line: 0, column: 0)')


UNKNOWN_COMPUTES = [
    pytest.param({"v9": compute()}, id="unknown-tag"),
    pytest.param({"V7": compute()}, id="capital-tag"),
    pytest.param(None, id="null"),
    pytest.param("v7", id="bare-tag"),
    pytest.param(7, id="number"),
    pytest.param([compute()], id="list"),
    pytest.param({"v7": compute(), "v6": compute()}, id="two-tags"),
    pytest.param({}, id="no-tag"),
    pytest.param({"v7": compute(drop=["pythonEnclaveSpecification"])}, id="missing-key"),
    pytest.param({"v3": compute(id=None)}, id="null-text"),
    pytest.param({"v2": compute(rateLimitPublishDataNumPerWindow=None)}, id="null-rate-limit"),
    pytest.param({"v5": compute(rateLimitPublishDataNumPerWindow=4294967296)}, id="rate-limit-too-large"),
    pytest.param({"v5": compute(rateLimitPublishDataNumPerWindow=-1)}, id="negative-rate-limit"),
    pytest.param({"v5": compute(rateLimitPublishDataNumPerWindow=10.0)}, id="float-rate-limit"),
    pytest.param({"v5": compute(rateLimitPublishDataNumPerWindow="10")}, id="text-rate-limit"),
    pytest.param({"v1": compute(publisherEmails=None)}, id="null-role-list"),
    pytest.param({"v6": compute(matchingIdFormat="string")}, id="unknown-format"),
    pytest.param({"v6": compute(hashMatchingIdWith="SHA256")}, id="unknown-hashing"),
    pytest.param({"v4": compute(modelEvaluation={"preScopeMerge": []})}, id="bad-model-evaluation"),
    pytest.param({"v0": [v for _, v in FIELDS][:14]}, id="array-of-14"),
    pytest.param({"v0": [v for _, v in FIELDS] + [1]}, id="array-of-18"),
    pytest.param({"v7": 1}, id="record-is-number"),
    pytest.param({"v7": "text"}, id="record-is-text"),
]


@pytest.mark.parametrize("compute_value", UNKNOWN_COMPUTES)
def test_unknown_compute_reads_but_cannot_be_used(kvl, compute_value):
    stored = text(room(compute_value, features=["F", "F"], consumes=TREE))
    assert kvl.get_ab_media_vud_features_serialized(stored) == ["F", "F"]
    assert kvl.get_ab_media_data_room_requirements_serialized(stored) == compact(TREE)
    assert error_of(kvl.compile_ab_media_vud_serialized, stored) == COMPILE + UNKNOWN_COMPILE
    assert error_of(kvl.upgrade_ab_media_vud_to_latest, stored) == UPGRADE + UNKNOWN_UPGRADE


def test_duplicate_compute_key_makes_it_unknown(kvl):
    record = compact(compute())
    for key in ["id", "modelEvaluation"]:
        doubled = record[:-1] + f',"{key}":null}}'
        stored = '{"v0":{"features":[],"consumes":' + compact(NO_TREE) + ',"compute":{"v7":' + doubled + "}}}"
        assert error_of(kvl.upgrade_ab_media_vud_to_latest, stored) == UPGRADE + UNKNOWN_UPGRADE


@pytest.mark.parametrize("version", VERSIONS)
def test_upgrade_moves_every_field_to_the_newest_version(kvl, version):
    stored = room({version: compute()}, features=["B", "A", "B"], consumes=TREE)
    once = kvl.upgrade_ab_media_vud_to_latest(text(stored))
    expected = room({"v7": compute()}, features=["B", "A", "B"], consumes=TREE)
    assert once == compact(expected)
    assert kvl.upgrade_ab_media_vud_to_latest(once) == once


# (changes to the stored record, the record the writer gives back)
RECORD_CASES = [
    pytest.param(dict(drop=["rateLimitPublishDataWindowSeconds", "rateLimitPublishDataNumPerWindow"]),
                 compute(rateLimitPublishDataWindowSeconds=604800, rateLimitPublishDataNumPerWindow=10),
                 id="rate-limit-defaults"),
    pytest.param(dict(drop=["dataPartnerEmails", "hashMatchingIdWith", "modelEvaluation"]),
                 compute(dataPartnerEmails=None, hashMatchingIdWith=None, modelEvaluation=None),
                 id="optional-keys-missing"),
    pytest.param(dict(dataPartnerEmails=None, hashMatchingIdWith=None, modelEvaluation=None),
                 compute(dataPartnerEmails=None, hashMatchingIdWith=None, modelEvaluation=None),
                 id="optional-keys-null"),
    pytest.param(dict(dataPartnerEmails=[], ID="skipped", enableInsights=[1, {"x": None}]),
                 compute(dataPartnerEmails=[]), id="unknown-keys-dropped"),
]


@pytest.mark.parametrize("changes, written", RECORD_CASES)
def test_compute_record_reading_and_writing(kvl, changes, written):
    got = upgraded_compute(kvl, {"v3": compute(**changes)})
    assert compact(got) == compact({"v7": written})
    assert list(got["v7"]) == KEYS


@pytest.mark.parametrize("length, window, per_window", [(15, 604800, 10), (16, 0, 10), (17, 0, 4294967295)])
def test_compute_record_array_form(kvl, length, window, per_window):
    values = [v for _, v in FIELDS][:length]
    values[8] = values[10] = values[11] = None
    got = upgraded_compute(kvl, {"v1": values})["v7"]
    assert got == compute(dataPartnerEmails=None, hashMatchingIdWith=None, modelEvaluation=None,
                          rateLimitPublishDataWindowSeconds=window, rateLimitPublishDataNumPerWindow=per_window)


def test_room_is_written_compactly_in_declared_order(kvl):
    spaced = ('{ "v0" : { "compute" : {"v7":' + json.dumps(compute(), indent=2) +
              '}, "name": "ignored", "consumes": {"required": null, "optional": [' + json.dumps(FLAG) + ']}, "features": [] } }\n\t ')
    out = kvl.upgrade_ab_media_vud_to_latest(spaced)
    assert out == compact(room({"v7": compute()}, features=[], consumes={"optional": [FLAG], "required": None}))
    # Non-ASCII stays UTF-8; quotes, backslashes and control characters are escaped.
    assert '"name":"Room \u00e9 \\"one\\""' in out
    assert '"authenticationRootCertificatePem":"-----BEGIN CERTIFICATE-----\\n"' in out


def test_queries_answer_from_the_stored_room(kvl):
    stored = text(room({"v2": compute()}, features=["Z", "A", "Z"], consumes=TREE))
    assert kvl.get_ab_media_vud_features_serialized(stored) == ["Z", "A", "Z"]
    assert kvl.get_ab_media_data_room_requirements_serialized(stored) == compact(TREE)
    empty = text(room({"v2": compute()}, features=[]))
    assert kvl.get_ab_media_vud_features_serialized(empty) == []
    assert kvl.get_ab_media_data_room_requirements_serialized(empty).endswith('"required":null}')


# A creation payload that reads, so that the envelope's own errors show.
PAYLOAD = json.dumps(ab_compile.payload(), separators=(",", ":"))
BAD_CREATIONS = [
    ('{"v8":{}}', f"unknown variant `v8`, expected one of {EIGHT} at line 1 column 5"),
    ('{"V7":{}}', f"unknown variant `V7`, expected one of {EIGHT} at line 1 column 5"),
    ('"v7"', "invalid type: unit variant, expected newtype variant"),
    ('"x"', f"unknown variant `x`, expected one of {EIGHT} at line 1 column 3"),
    ('{"v3":' + PAYLOAD + ',"v2":{}}', f"expected value at line 1 column {6 + len(PAYLOAD)}"),
    ('{"v3":' + PAYLOAD, f"EOF while parsing an object at line 1 column {6 + len(PAYLOAD)}"),
    ('{"v7"', "EOF while parsing an object at line 1 column 5"),
    ('{"v3":' + PAYLOAD + '} }', f"trailing characters at line 1 column {9 + len(PAYLOAD)}"),
    ("[1]", "expected value at line 1 column 1"),
]


@pytest.mark.parametrize("bad, message", BAD_CREATIONS)
def test_unreadable_creation_inputs(kvl, bad, message):
    assert error_of(kvl.create_ab_media_vud_serialized, bad) == CREATE + message

# Creation of audience builder rooms of every version from their payloads:
# features, consumer requirements, the stored compute, the payload's forms
# and its reading errors.
import json

import pytest

from ab_compile import LEGACY, PAYLOAD_KEYS, VERSIONS, create, payload

CREATE = "Failed to create Audience Builder VUD: "
ALWAYS = ["ENABLE_TIMER_REPORT", "ENABLE_EXCLUDE_SEED_AUDIENCE"]
LATE = ["ENABLE_PUBLISHER_DATASET_VALIDATION", "FIXED_VALIDATION_DROP_DUPLICATES_BUG",
        "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS"]
OPTIONAL = [{"name": "DROP_INVALID_ROWS", "details": {"type": "SUPPORTED"}},
            {"name": "DEMOGRAPHICS_DATA", "details": {"type": "DATASET"}},
            {"name": "EMBEDDINGS_DATA", "details": {"type": "DATASET"}},
            {"name": "SEGMENTS_DATA", "details": {"type": "DATASET"}},
            {"name": "MULTIPLE_MATCHING_ID", "details": {"type": "SUPPORTED"}}]


def has(name, details):
    return {"has": {"name": name, "details": details}}


MATCHING = has("MATCHING_DATA", {"type": "DATASET"})
SEGMENTS = has("SEGMENTS_DATA", {"type": "DATASET"})
EITHER = {"or": [SEGMENTS, has("EMBEDDINGS_DATA", {"type": "DATASET"})]}


def fmt(value):
    return has("MATCHING_DATA_USER_ID_FORMAT", {"type": "PROPERTY", "value": value})


def hashing(value):
    return has("MATCHING_DATA_USER_ID_HASHING_ALGORITHM", {"type": "PROPERTY", "value": value})


ALL_ON = dict(enableDebugMode=True, enableInsights=True, enableLookalikeAudiences=True, enableRemarketing=True,
              enableDataPartner=True, enableHideAbsoluteValuesFromInsights=True, enableRuleBasedAudiences=True,
              enableDropInvalidRows=True, modelEvaluation={"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]},
              enableRateLimitingOnPublishDataset=True, enableAdvertiserAudienceDownload=True)

# (payload changes, features, required children)
CASES = [
    (dict(drop=["enableDropInvalidRows", "enableRateLimitingOnPublishDataset", "enableAdvertiserAudienceDownload",
                "modelEvaluation", "dataPartnerEmails", "hashMatchingIdWith", "rateLimitPublishDataWindowSeconds",
                "rateLimitPublishDataNumPerWindow"]),
     ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS + ["ENABLE_DROP_INVALID_ROWS"] + LATE,
     [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (dict(), ALWAYS + LATE, [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (dict(enableRateLimitingOnPublishDataset=None, enableAdvertiserAudienceDownload=None),
     ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS + LATE, [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (dict(enableInsights=True, matchingIdFormat="EMAIL"), ["ENABLE_INSIGHTS"] + ALWAYS + LATE,
     [MATCHING, SEGMENTS, fmt("EMAIL"), hashing("UNHASHED")]),
    (dict(enableLookalikeAudiences=True, hashMatchingIdWith="SHA256_HEX"),
     ["ENABLE_LOOKALIKE_AUDIENCES"] + ALWAYS + LATE, [MATCHING, EITHER, fmt("STRING"), hashing("SHA256_HEX")]),
    (dict(enableHideAbsoluteValuesFromInsights=True, modelEvaluation=None),
     ["ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES"] + ALWAYS + LATE, [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (ALL_ON, ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING",
              "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES",
              "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE", "ENABLE_DATA_PARTNER"] + ALWAYS +
     ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES", "ENABLE_DROP_INVALID_ROWS"] + LATE,
     [MATCHING, SEGMENTS, EITHER, fmt("STRING"), hashing("UNHASHED")]),
]


def features_of(version, features, record):
    """The features of a version-5 to -7 room as version 4 lists them: without
    the pandas duplicates fix, and with the advertiser download unless the
    payload turns it off; versions 2 and 3 list fewer of the validation
    features."""
    if version in ("v2", "v3"):
        return [f for f in features if f not in LATE[int(version[1]) - 1:]]
    if version != "v4":
        return features
    out = [f for f in features if f != "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS"]
    if record.get("enableAdvertiserAudienceDownload") is not False and "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD" not in out:
        out.insert(out.index("ENABLE_EXCLUDE_SEED_AUDIENCE") + 1, "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD")
    return out


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("changes, features, required", CASES)
def test_features_and_requirements(kvl, version, changes, features, required):
    record = payload(**changes)
    features = features_of(version, features, record)
    room = create(kvl, version, record)
    inner = room["v0"]
    assert inner["features"] == features
    assert inner["consumes"] == {"optional": OPTIONAL, "required": {"and": required}}
    assert list(inner["compute"]) == [version]
    assert kvl.get_ab_media_vud_features_serialized(json.dumps(room)) == features


# (switches, version-4 features, version-5 features): where the two differ.
V4_V5 = [
    (dict(enableAdvertiserAudienceDownload=False), ALWAYS + LATE[:2], ALWAYS + LATE),
    (dict(enableAdvertiserAudienceDownload=None), ALWAYS + ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"] + LATE[:2],
     ALWAYS + LATE),
    (dict(enableAdvertiserAudienceDownload=True, enableRuleBasedAudiences=True),
     ALWAYS + ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES"] + LATE[:2],
     ALWAYS + ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES"] + LATE),
]


@pytest.mark.parametrize("changes, v4, v5", V4_V5)
def test_version_4_features_differ_from_version_5(kvl, changes, v4, v5):
    record = payload(**changes)
    assert create(kvl, "v4", record)["v0"]["features"] == v4
    assert create(kvl, "v5", record)["v0"]["features"] == v5


@pytest.mark.parametrize("version", VERSIONS)
def test_stored_compute(kvl, version):
    compute = create(kvl, version, payload(drop=["dataPartnerEmails", "rateLimitPublishDataWindowSeconds"],
                                           rateLimitPublishDataNumPerWindow=0,
                                           publisherEmails=["pub@x.io", "pub@x.io"]))["v0"]["compute"][version]
    assert list(compute) == ["id", "name", "mainPublisherEmail", "mainAdvertiserEmail", "publisherEmails",
                             "advertiserEmails", "observerEmails", "agencyEmails", "dataPartnerEmails",
                             "matchingIdFormat", "hashMatchingIdWith", "modelEvaluation",
                             "authenticationRootCertificatePem", "driverEnclaveSpecification",
                             "pythonEnclaveSpecification", "rateLimitPublishDataWindowSeconds",
                             "rateLimitPublishDataNumPerWindow"]
    assert compute["publisherEmails"] == ["pub@x.io", "pub@x.io"]
    assert compute["dataPartnerEmails"] is None and compute["modelEvaluation"] is None
    assert (compute["rateLimitPublishDataWindowSeconds"], compute["rateLimitPublishDataNumPerWindow"]) == (604800, 0)


@pytest.mark.parametrize("version", VERSIONS)
def test_created_room_compiles(kvl, version):
    room = create(kvl, version, payload(**ALL_ON))
    assert kvl.compile_ab_media_vud_serialized(json.dumps(room))


@pytest.mark.parametrize("version", VERSIONS)
def test_array_form(kvl, version):
    record = payload(**ALL_ON)
    values = [record[key] for key in PAYLOAD_KEYS]
    assert create(kvl, version, values) == create(kvl, version, record)
    with pytest.raises(OSError) as info:
        create(kvl, version, values[:26])
    assert info.value.args[0].startswith(
        CREATE + f"invalid length 26, expected struct CreateAbMedia{version.upper()} with 27 elements")
    for cut, length in ((16, 18), (17, 18), (15, 15)):
        with pytest.raises(OSError) as info:
            create(kvl, version, values[:cut])
        assert info.value.args[0].startswith(
            CREATE + f"invalid length {length}, expected struct CreateAbMedia{version.upper()} with 27 elements")
    with pytest.raises(OSError) as info:
        create(kvl, version, values + [None])
    assert info.value.args[0].startswith(CREATE + "trailing characters")


BAD = [
    (lambda p: {k: v for k, v in p.items() if k not in ("id", "name")}, "missing field `id`"),
    (lambda p: {k: v for k, v in p.items() if k != "matchingIdFormat"}, "missing field `matchingIdFormat`"),
    (lambda p: dict(p, enableDropInvalidRows=None), "invalid type: null, expected a boolean"),
    (lambda p: dict(p, rateLimitPublishDataWindowSeconds=4294967296), "invalid value: integer `4294967296`"),
    (lambda p: "text", 'invalid type: string "text", expected struct CreateAbMediaVERSION'),
    (lambda p: None, "invalid type: null, expected struct CreateAbMediaVERSION"),
]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("change, message", BAD)
def test_refused_payloads(kvl, version, change, message):
    with pytest.raises(OSError) as info:
        create(kvl, version, change(payload(unknownKey={"any": [1]})))
    assert info.value.args[0].startswith(CREATE + message.replace("VERSION", version.upper()))


@pytest.mark.parametrize("version", VERSIONS)
def test_duplicate_key(kvl, version):
    text = json.dumps({version: payload()})
    text = text.replace('"name": "Room one"', '"name": "Room one", "name": "Room one"')
    with pytest.raises(OSError) as info:
        kvl.create_ab_media_vud_serialized(text)
    assert info.value.args[0].startswith(CREATE + "duplicate field `name`")


# --- versions 0 and 1: 26 keys, no drop-invalid-rows switch, download on unless switched off ---

LEGACY_ALL_ON = {k: v for k, v in ALL_ON.items() if k != "enableDropInvalidRows"}
LEGACY_OPTIONAL = OPTIONAL[1:]
LEGACY_CASES = [
    (dict(drop=["enableRateLimitingOnPublishDataset", "enableAdvertiserAudienceDownload", "modelEvaluation"]),
     ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS + ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"],
     [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (dict(enableAdvertiserAudienceDownload=False), ALWAYS, [MATCHING, fmt("STRING"), hashing("UNHASHED")]),
    (dict(enableAdvertiserAudienceDownload=False, modelEvaluation={"preScopeMerge": [], "postScopeMerge": []},
          enableInsights=True, hashMatchingIdWith="SHA256_HEX", enableDropInvalidRows=True),
     ["ENABLE_INSIGHTS", "ENABLE_MODEL_PERFORMANCE_EVALUATION"] + ALWAYS,
     [MATCHING, SEGMENTS, fmt("STRING"), hashing("SHA256_HEX")]),
    (LEGACY_ALL_ON, ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING",
                     "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES",
                     "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE", "ENABLE_DATA_PARTNER"] + ALWAYS +
     ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES"],
     [MATCHING, SEGMENTS, EITHER, fmt("STRING"), hashing("UNHASHED")]),
]


@pytest.mark.parametrize("version", LEGACY)
@pytest.mark.parametrize("changes, features, required", LEGACY_CASES)
def test_legacy_features_and_requirements(kvl, version, changes, features, required):
    room = create(kvl, version, payload(version=version, **changes))
    inner = room["v0"]
    assert inner["features"] == features
    assert inner["consumes"] == {"optional": LEGACY_OPTIONAL, "required": {"and": required}}
    assert list(inner["compute"]) == [version]
    assert (inner["compute"][version]["rateLimitPublishDataWindowSeconds"],
            inner["compute"][version]["rateLimitPublishDataNumPerWindow"]) == (604800, 10)
    assert kvl.compile_ab_media_vud_serialized(json.dumps(room))


@pytest.mark.parametrize("version", LEGACY)
def test_legacy_array_form(kvl, version):
    record = payload(version=version, **LEGACY_ALL_ON)
    values = list(record.values())
    assert len(values) == 26
    assert create(kvl, version, values) == create(kvl, version, record)
    expected = f"struct CreateAbMedia{version.upper()} with 26 elements"
    for length, reported in [(25, 25), (16, 17), (0, 0)]:
        with pytest.raises(OSError) as info:
            create(kvl, version, values[:length])
        assert info.value.args[0].startswith(CREATE + f"invalid length {reported}, expected {expected}")
    with pytest.raises(OSError) as info:
        create(kvl, version, values + [True])
    assert info.value.args[0].startswith(CREATE + "trailing characters")


LEGACY_BAD = [
    (lambda p: {k: v for k, v in p.items() if k not in ("name", "matchingIdFormat")}, "missing field `name`"),
    (lambda p: {k: v for k, v in p.items() if k not in ("authenticationRootCertificatePem",
                                                       "driverEnclaveSpecification")},
     "missing field `authenticationRootCertificatePem`"),
    (lambda p: dict(p, enableInsights="true"), 'invalid type: string "true", expected a boolean'),
    (lambda p: dict(p, rateLimitPublishDataWindowSeconds=-1), "invalid value: integer `-1`, expected u32"),
    (lambda p: dict(p, publisherEmails=None), "invalid type: null, expected a sequence"),
    (lambda p: 3, "invalid type: integer `3`, expected struct CreateAbMediaVERSION"),
]


@pytest.mark.parametrize("version", LEGACY)
@pytest.mark.parametrize("change, message", LEGACY_BAD)
def test_legacy_refused_payloads(kvl, version, change, message):
    # A key of later versions is skipped like any unknown key.
    with pytest.raises(OSError) as info:
        create(kvl, version, change(payload(version=version, enableDropInvalidRows=None, ID="x")))
    assert info.value.args[0].startswith(CREATE + message.replace("VERSION", version.upper()))

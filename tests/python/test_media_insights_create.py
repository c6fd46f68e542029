"""Creation of media insights rooms of compute versions 1 to 5: the
payload reader, the features, the consumer requirements and the compute."""
import json

import pytest

import mi_compile as c

CREATE = "Failed to create Media Insights VUD: "
VERSIONS = ["v1", "v2", "v3", "v4", "v5"]

ALWAYS_V5 = ["ENABLE_TIMER_REPORT", "NOISY_OUTPUTS", "ENABLE_EXCLUDE_SEED_AUDIENCE", "ENABLE_BATCHED_XGB_TRAINING",
             "ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY", "ENABLE_EXTENDED_LAL_QUALITY_STATS",
             "FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG"]
ALL_V5 = ["ENABLE_LOOKALIKE", "ENABLE_INSIGHTS", "ENABLE_RETARGETING", "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS",
          "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE",
          "ENABLE_DATA_PARTNER", "ENABLE_TIMER_REPORT", "NOISY_OUTPUTS", "ENABLE_EXCLUDE_SEED_AUDIENCE",
          "ENABLE_BATCHED_XGB_TRAINING", "ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY",
          "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_EXCLUSION_TARGETING", "ENABLE_EXTENDED_LAL_QUALITY_STATS",
          "FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG"]
# What each version lacks of the version-5 candidates.
MISSING = {"v5": set(), "v4": {"FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG"},
           "v3": {"FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG", "ENABLE_BATCHED_XGB_TRAINING",
                  "ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY"}}
MISSING["v2"] = MISSING["v3"] | {"ENABLE_EXCLUSION_TARGETING", "ENABLE_EXTENDED_LAL_QUALITY_STATS"}
MISSING["v1"] = MISSING["v2"] | {"ENABLE_DATA_PARTNER", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"}
EVERYTHING = dict({key: True for key in c.FEATURE_SWITCHES},
                  modelEvaluation={"preScopeMerge": [], "postScopeMerge": []},
                  enableRateLimitingOnPublishDataset=True, enableAdvertiserAudienceDownload=True)


def only(version, names):
    return [n for n in names if n not in MISSING[version]]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("changes, expected", [
    ({}, ALWAYS_V5),
    ({"drop": ["enableRateLimitingOnPublishDataset"]}, ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS_V5),
    ({"enableRateLimitingOnPublishDataset": None}, ["ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"] + ALWAYS_V5),
    ({"enableAdvertiserAudienceDownload": False}, ALWAYS_V5),
    ({"enableAdvertiserAudienceDownload": True},
     ALWAYS_V5[:5] + ["ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"] + ALWAYS_V5[5:]),
    ({"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}},
     ["ENABLE_MODEL_PERFORMANCE_EVALUATION"] + ALWAYS_V5),
    ({"enableDataPartner": False, "dataPartnerEmails": ["dp@x.io"]}, ALWAYS_V5),
    (EVERYTHING, ALL_V5),
])
def test_features_follow_the_switches_in_table_order(kvl, version, changes, expected):
    room = c.create(kvl, version, c.payload(**changes))
    assert room["v0"]["features"] == only(version, expected)
    assert list(room["v0"]["compute"]) == [version]


def flag(name, kind, value=None):
    details = {"type": kind} if value is None else {"type": kind, "value": value}
    return {"name": name, "details": details}


MATCHING = {"has": flag("MATCHING_DATA", "DATASET")}
SEGMENTS = {"has": flag("SEGMENTS_DATA", "DATASET")}
EITHER = {"or": [SEGMENTS, {"has": flag("EMBEDDINGS_DATA", "DATASET")}]}


@pytest.mark.parametrize("changes, operands", [
    ({}, [MATCHING]),
    ({"enableInsights": True}, [MATCHING, SEGMENTS]),
    ({"enableLookalike": True}, [MATCHING, EITHER]),
    ({"enableInsights": True, "enableLookalike": True, "hashMatchingIdWith": "SHA256_HEX"},
     [MATCHING, SEGMENTS, EITHER]),
])
def test_consumer_requirements(kvl, changes, operands):
    for version in VERSIONS:
        room = c.create(kvl, version, c.payload(matchingIdFormat="HASH_SHA256_HEX", **changes))
        hashing = "SHA256_HEX" if "hashMatchingIdWith" in changes else "UNHASHED"
        assert room["v0"]["consumes"] == {
            "optional": [flag("DEMOGRAPHICS_DATA", "DATASET"), flag("EMBEDDINGS_DATA", "DATASET"),
                         flag("SEGMENTS_DATA", "DATASET"), flag("MULTIPLE_MATCHING_ID", "SUPPORTED")],
            "required": {"and": operands + [
                {"has": flag("MATCHING_DATA_USER_ID_FORMAT", "PROPERTY", "HASH_SHA256_HEX")},
                {"has": flag("MATCHING_DATA_USER_ID_HASHING_ALGORITHM", "PROPERTY", hashing)}]},
        }


def test_the_compute_carries_the_payload_with_defaults_and_no_switches(kvl):
    evaluation = {"preScopeMerge": ["JACCARD"], "postScopeMerge": []}
    record = c.payload(dataPartnerEmails=["dp@x.io"], modelEvaluation=evaluation, hashMatchingIdWith="SHA256_HEX",
                       **{key: True for key in c.FEATURE_SWITCHES})
    rooms = [c.create(kvl, v, record) for v in VERSIONS]
    computes = [r["v0"]["compute"][v] for r, v in zip(rooms, VERSIONS)]
    # Version 1 has no data partners: its record lacks only that key.
    v1, *others = computes
    assert all(other == others[0] for other in others)
    assert list(v1) == [key for key in others[0] if key != "dataPartnerEmails"]
    assert v1 == {key: value for key, value in others[0].items() if key != "dataPartnerEmails"}
    assert others[0] == {
        "id": "room-1", "name": "Room one", "mainPublisherEmail": "pub@x.io", "mainAdvertiserEmail": "adv@x.io",
        "publisherEmails": ["pub@x.io"], "advertiserEmails": ["adv@x.io"], "observerEmails": ["obs@x.io"],
        "agencyEmails": ["agy@x.io"], "dataPartnerEmails": ["dp@x.io"], "matchingIdFormat": "STRING",
        "hashMatchingIdWith": "SHA256_HEX", "modelEvaluation": evaluation,
        "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\n",
        "driverEnclaveSpecification": c.mi_rooms.DRIVER, "pythonEnclaveSpecification": c.mi_rooms.PYTHON,
        "rateLimitPublishDataWindowSeconds": 604800, "rateLimitPublishDataNumPerWindow": 10,
    }
    # Absent optional values are written as null; explicit numbers, 0 included, are kept.
    plain = c.create(kvl, "v5", c.payload(rateLimitPublishDataWindowSeconds=0,
                                          rateLimitPublishDataNumPerWindow=4294967295))["v0"]["compute"]["v5"]
    assert [plain[k] for k in ("dataPartnerEmails", "hashMatchingIdWith", "modelEvaluation")] == [None] * 3
    assert (plain["rateLimitPublishDataWindowSeconds"], plain["rateLimitPublishDataNumPerWindow"]) == (0, 4294967295)


@pytest.mark.parametrize("version", ["v1", "v2", "v4"])
def test_the_array_form_creates_the_same_room(kvl, version):
    record = c.payload(enableInsights=True, dataPartnerEmails=["dp@x.io"], enableAdvertiserAudienceDownload=True)
    as_array = [record[key] for key in c.payload_keys(version)]
    assert c.create(kvl, version, as_array) == c.create(kvl, version, record)


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("value, message", [
    ('{"id":"a","id":"b"}', "duplicate field `id` at line 1 column 20"),
    (json.dumps(c.payload(drop=["id", "name"])), "missing field `id`"),
    ("short array", "invalid length {short}, expected struct {name} with {length} elements"),
    ('"room"', 'invalid type: string "room", expected struct {name}'),
    (json.dumps(c.payload(hashMatchingIdWith="SHA1")), "unknown variant `SHA1`, expected `SHA256_HEX`"),
    (json.dumps(c.payload(rateLimitPublishDataWindowSeconds=-1)), "invalid value: integer `-1`, expected u32"),
    (json.dumps(c.payload(rateLimitPublishDataNumPerWindow=4294967296)),
     "invalid value: integer `4294967296`, expected u32"),
    (json.dumps(c.payload(enableInsights=None)), "invalid type: null, expected a boolean"),
])
def test_payloads_that_do_not_read_are_refused_with_the_reader_text(kvl, version, value, message):
    name = "CreateMediaInsights" + version.upper()
    keys = c.payload_keys(version)
    if value == "short array":
        value = json.dumps([c.payload()[k] for k in keys][:-1])
    with pytest.raises(OSError) as error:
        kvl.create_media_insights_vud_serialized(f'{{"{version}":{value}}}')
    expected = message.format(name=name, short=len(keys) - 1, length=len(keys))
    assert str(error.value).startswith(CREATE + expected), str(error.value)


@pytest.mark.parametrize("version, missing", [("v1", "enableRetargeting"), ("v2", "enableDataPartner")])
def test_required_switches_of_versions_1_and_2(kvl, version, missing):
    # v1 skips the keys of later versions; v2 requires its data partner switch.
    assert c.create(kvl, "v1", c.payload(drop=["enableDataPartner", "enableAdvertiserAudienceDownload"])) == \
        c.create(kvl, "v1", c.payload(enableDataPartner=True, enableAdvertiserAudienceDownload=True))
    with pytest.raises(OSError) as error:
        kvl.create_media_insights_vud_serialized(json.dumps({version: c.payload(drop=[missing, "matchingIdFormat"])}))
    assert str(error.value).startswith(CREATE + f"missing field `{missing}`")


def test_unknown_payload_keys_are_skipped(kvl):
    assert c.create(kvl, "v5", c.payload(enableSomethingElse={"x": [1]})) == c.create(kvl, "v5", c.payload())

"""Small builders of stored audience builder rooms and requests for the tests."""
import json

import compiled_rooms
import media_fields
from compiled_rooms import unframe  # noqa: F401 (the request tests read it here)
from enclave_specifications import MEDIA_DRIVER as DRIVER, MEDIA_PYTHON as PYTHON

# The seventeen fields of every compute version, in their written order.
FIELDS = media_fields.compute_fields({
    "id": "room-1",
    "name": "Room \u00e9 \"one\"",
    "mainPublisherEmail": "pub@x.io",
    "mainAdvertiserEmail": "adv@x.io",
    "publisherEmails": ["pub@x.io", "pub@x.io"],
    "advertiserEmails": ["adv@x.io"],
    "observerEmails": [],
    "agencyEmails": ["ag@x.io"],
    "dataPartnerEmails": ["dp@x.io"],
    "matchingIdFormat": "EMAIL",
    "hashMatchingIdWith": "SHA256_HEX",
    "modelEvaluation": {"preScopeMerge": ["JACCARD", "JACCARD", "ROC_CURVE"], "postScopeMerge": []},
    "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\n",
    "driverEnclaveSpecification": DRIVER,
    "pythonEnclaveSpecification": PYTHON,
    "rateLimitPublishDataWindowSeconds": 0,
    "rateLimitPublishDataNumPerWindow": 4294967295,
})
KEYS = [k for k, _ in FIELDS]
VERSIONS = [f"v{n}" for n in range(8)]
NO_TREE = {"optional": [], "required": None}


def compute(drop=(), **changes):
    return media_fields.record(FIELDS, drop, **changes)


def room(compute_value, features=("ENABLE_INSIGHTS",), consumes=None):
    return {"v0": {"features": list(features), "consumes": consumes if consumes is not None else NO_TREE,
                   "compute": compute_value}}


def text(value):
    return value if isinstance(value, str) else json.dumps(value)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def frame(message):
    return compiled_rooms.frame(message.SerializeToString())


# The request variants by key set.
ROOM_ID = ["retrieveDataRoom", "unpublishAudiencesDataset", "unpublishMatchingDataset",
           "unpublishDemographicsDataset", "unpublishSegmentsDataset", "unpublishEmbeddingsDataset",
           "unpublishAudiencesJson", "retrievePublishedDatasets"]
PUBLISH = ["publishAudiencesDataset", "publishMatchingDataset", "publishDemographicsDataset",
           "publishSegmentsDataset", "publishEmbeddingsDataset", "publishAudiencesJson"]
LEAVES = ["audiences", "matching", "demographics", "segments", "embeddings", "audiences.json"]
# (tag, compute node, payloads carried: 0, 1 = generate, 2 = generate and lal)
COMPUTE = [
    ("computeInsights", "compute_insights", 0),
    ("getMatchingValidationReport", "matching_validation_report", 0),
    ("getSegmentsValidationReport", "segments_validation_report", 0),
    ("getDemographicsValidationReport", "demographics_validation_report", 0),
    ("getAudiencesValidationReport", "audiences_validation_report", 0),
    ("getLookalikeAudienceStatistics", "get_lookalike_audience_statistics_id", 1),
    ("computeOverlapStatistics", "compute_overlap_statistics", 0),
    ("getAudienceUserListForPublisher", "get_audience_user_list_for_publisher", 1),
    ("getAudienceUserListForAdvertiser", "get_audience_user_list_for_advertiser", 1),
    ("getAudienceUserListForPublisherLal", "get_audience_user_list_for_publisher_lal", 2),
    ("getAudienceUserListForAdvertiserLal", "get_audience_user_list_for_advertiser_lal", 2),
    ("getAudiencesForPublisher", "get_audiences_for_publisher", 0),
    ("getAudiencesForAdvertiser", "get_audiences_for_advertiser", 0),
    ("ingestAudiencesReport", "ingest_audiences_report", 0),
    ("retrieveModelQualityReport", "retrieve_model_quality_report", 0),
    ("runCreateAudienceUserList", "run_create_audience_user_list", 1),
    ("runCreateAudienceUserListLal", "run_create_audience_user_list_lal", 2),
    ("estimateAudienceSizeForAdvertiser", "estimate_audience_size_for_advertiser", 1),
    ("estimateAudienceSizeForPublisher", "estimate_audience_size_for_publisher", 1),
    ("estimateAudienceSizeForAdvertiserLal", "estimate_audience_size_for_advertiser_lal", 2),
    ("estimateAudienceSizeForPublisherLal", "estimate_audience_size_for_publisher_lal", 2),
    ("getDataAttributes", "get_data_attributes", 0),
    ("pythonEnvReport", "zv_media_vud_python_env_report", 0),
]
ALL_TAGS = ["publishDataRoom", "retrieveDataRoom", "publishAudiencesDataset", "unpublishAudiencesDataset",
            "publishMatchingDataset", "unpublishMatchingDataset", "publishDemographicsDataset",
            "unpublishDemographicsDataset", "publishSegmentsDataset", "unpublishSegmentsDataset",
            "publishEmbeddingsDataset", "unpublishEmbeddingsDataset", "publishAudiencesJson",
            "unpublishAudiencesJson", "retrievePublishedDatasets"] + [c[0] for c in COMPUTE]

GENERATE = {"target_ref": "a1", "audiences": [
    {"kind": "advertiser", "id": "a1", "audience_type": "t", "audience_size": 5,
     "mutable": {"name": "n", "status": "published", "created_at": None}}]}
LAL = {"target_ref": "l1", "audiences": [
    {"kind": "lookalike", "id": "l1", "source_ref": "a1", "reach": 150, "exclude_seed_audience": False,
     "mutable": None}]}


def record_for(tag, room_id="0a1B", scope="ff"):
    if tag == "publishDataRoom":
        return {"dataRoom": room({"v7": compute()}), "showOrganizationLogo": False, "requirePassword": False}
    if tag in ROOM_ID:
        return {"dataRoomIdHex": room_id}
    if tag in PUBLISH:
        return {"dataRoomIdHex": room_id, "datasetHashHex": "02", "encryptionKeyHex": "03", "scopeIdHex": scope}
    payloads = dict((c[0], c[2]) for c in COMPUTE)[tag]
    out = {"dataRoomIdHex": room_id, "scopeIdHex": scope}
    if payloads >= 1:
        out["generateAudience"] = GENERATE
    if payloads == 2:
        out["lalAudience"] = LAL
    return out

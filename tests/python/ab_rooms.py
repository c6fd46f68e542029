"""Small builders of stored audience builder rooms and requests for the tests."""
import copy
import json

from google.protobuf.internal import encoder

import ds_rooms

DRIVER = {"id": "driver", "attestationProtoBase64": ds_rooms.SPECS[0]["attestationProtoBase64"],
          "workerProtocol": 1}
PYTHON = {"id": "python", "attestationProtoBase64": ds_rooms.SPECS[2]["attestationProtoBase64"],
          "workerProtocol": 2}

# The seventeen fields of every compute version, in their written order.
FIELDS = [
    ("id", "room-1"),
    ("name", "Room \u00e9 \"one\""),
    ("mainPublisherEmail", "pub@x.io"),
    ("mainAdvertiserEmail", "adv@x.io"),
    ("publisherEmails", ["pub@x.io", "pub@x.io"]),
    ("advertiserEmails", ["adv@x.io"]),
    ("observerEmails", []),
    ("agencyEmails", ["ag@x.io"]),
    ("dataPartnerEmails", ["dp@x.io"]),
    ("matchingIdFormat", "EMAIL"),
    ("hashMatchingIdWith", "SHA256_HEX"),
    ("modelEvaluation", {"preScopeMerge": ["JACCARD", "JACCARD", "ROC_CURVE"], "postScopeMerge": []}),
    ("authenticationRootCertificatePem", "-----BEGIN CERTIFICATE-----\n"),
    ("driverEnclaveSpecification", DRIVER),
    ("pythonEnclaveSpecification", PYTHON),
    ("rateLimitPublishDataWindowSeconds", 0),
    ("rateLimitPublishDataNumPerWindow", 4294967295),
]
KEYS = [k for k, _ in FIELDS]
VERSIONS = [f"v{n}" for n in range(8)]
NO_TREE = {"optional": [], "required": None}


def compute(drop=(), **changes):
    record = {k: copy.deepcopy(v) for k, v in FIELDS}
    record.update(changes)
    for key in drop:
        del record[key]
    return record


def room(compute_value, features=("ENABLE_INSIGHTS",), consumes=None):
    return {"v0": {"features": list(features), "consumes": consumes if consumes is not None else NO_TREE,
                   "compute": compute_value}}


def text(value):
    return value if isinstance(value, str) else json.dumps(value)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def frame(message):
    body = message.SerializeToString()
    return encoder._VarintBytes(len(body)) + body


def unframe(data):
    """The body of a length-delimited message (lengths below 2**14)."""
    if data[0] < 0x80:
        return data[1:1 + data[0]]
    length = (data[0] & 0x7F) | (data[1] << 7)
    return data[2:2 + length]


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

"""Creation payloads of audience builder rooms of versions 6 and 7, a
decoded view of their compiled rooms, and the expected element ids and
permission lists, shared by the compiler tests."""
import json

import ab_rooms
import compiled_rooms
import media_fields

# The 27 keys of the payload in declaration order, every switch off.
_PAYLOAD = media_fields.payload_fields(
    ["enableDebugMode", "enableInsights", "enableLookalikeAudiences", "enableRemarketing", "enableDataPartner",
     "enableHideAbsoluteValuesFromInsights", "enableRuleBasedAudiences", "enableDropInvalidRows"])
PAYLOAD_KEYS = [key for key, _ in _PAYLOAD]
VERSIONS = ["v2", "v3", "v4", "v5", "v6", "v7"]
# The versions whose scripts run as "python3" without the room's Python
# environment, with only the advertiser's table validated.
LEGACY = ["v0", "v1"]
MODEL_QUALITY = "model-quality@velmora.com"


def payload(drop=(), version="v7", **changes):
    fields = [(key, value) for key, value in _PAYLOAD if version not in LEGACY or key != "enableDropInvalidRows"]
    return media_fields.record(fields, drop, **changes)


def create(kvl, version, record):
    return json.loads(kvl.create_ab_media_vud_serialized(json.dumps({version: record})))


def stored_room(version, features, **changes):
    """A stored room of the version with the given features (compute from
    the shared compute fixture, single roles)."""
    base = dict(publisherEmails=["pub@x.io"], advertiserEmails=["adv@x.io"], observerEmails=["obs@x.io"],
                agencyEmails=["agy@x.io"], dataPartnerEmails=["dp@x.io"], hashMatchingIdWith=None,
                rateLimitPublishDataWindowSeconds=60, rateLimitPublishDataNumPerWindow=3)
    base.update(changes)
    return ab_rooms.room({version: ab_rooms.compute(**base)}, features=features)


class Room(compiled_rooms.Room):
    """A compiled data room, its permissions as (kind, target); an id that
    names several elements finds the last."""

    def __init__(self, messages, data):
        super().__init__(messages, data)
        self.by_id = {e.id: e for e in self.elements}

    def skeleton(self):
        """The element ids with each dataset's validation pipeline folded
        into one marker "<dataset> pipeline"."""
        out = []
        for element_id in self.ids:
            for dataset in ("audiences", "matching", "segments", "demographics"):
                if element_id.startswith(dataset + "_validation") or (
                        element_id.startswith("__validation") and dataset == "audiences"):
                    marker = dataset + " pipeline"
                    if out[-1] != marker:
                        out.append(marker)
                    break
            else:
                out.append(element_id)
        return out


def compile_room(kvl, messages, stored):
    return Room(messages, kvl.compile_ab_media_vud_serialized(json.dumps(stored)))


# --- the expected room, written from the room's documented layout ---

def _container(name, legacy=False):
    return [name + "_script.py", name] if legacy else [name + "_script.py", name + "_env_activation_script", name]


FIXED_CONTAINERS = ["ingest_embeddings", "compute_relevant_users", "compute_overlap", "compute_overlap_statistics",
                    "get_data_attributes"]


def expected_skeleton(features, version="v7"):
    f = set(features)
    legacy = version in LEGACY
    lal = "ENABLE_LOOKALIKE_AUDIENCES" in f
    aud = lal or "ENABLE_REMARKETING" in f or "ENABLE_RULE_BASED_AUDIENCES" in f
    dl = "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD" in f
    if legacy:
        ingestions = ["ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences", "ingest_matching"]
        ids = ["config.json", "zv_media_vud", "attestation_specification-driver", "attestation_specification-python",
               "audiences", "audiences pipeline", "matching", "segments", "demographics", "embeddings",
               "audiences.json"]
        for name in ingestions:
            ids += [name + "_script", name]
        ids.append("ingest_audiences_report")
        containers = ingestions + FIXED_CONTAINERS[1:]
    else:
        ids = ["config.json", "zv_media_vud_python_env_creation_script", "zv_media_vud_python_env_requirements",
               "zv_media_vud_python_env_create", "zv_media_vud_python_env_report", "zv_media_vud",
               "attestation_specification-driver", "attestation_specification-python",
               "audiences", "audiences pipeline", "matching", "matching pipeline", "segments", "segments pipeline",
               "demographics", "demographics pipeline", "embeddings", "audiences.json",
               "ingest_embeddings_script", "ingest_embeddings_env_activation_script", "ingest_embeddings"]
        containers = list(FIXED_CONTAINERS)
    for name in FIXED_CONTAINERS[1:]:
        ids += _container(name, legacy)
    gated = []
    if lal:
        gated += ["prepare_user_data", "score_users", "score_users_for_model_evaluation",
                  "estimate_audience_size_for_advertiser_lal", "estimate_audience_size_for_publisher_lal",
                  "get_lookalike_audience_statistics_id", "get_audience_user_list_for_publisher_lal",
                  "create_audience_user_list_lal", "run_create_audience_user_list_lal"]
        if dl:
            gated.append("get_audience_user_list_for_advertiser_lal")
    if "ENABLE_INSIGHTS" in f:
        gated.append("compute_insights")
    for name in gated:
        ids += _container(name, legacy)
    containers += gated
    if aud:
        ids += ["generate_audience.json", "lal_audience.json"]
        names = ["get_audiences_for_advertiser", "get_audiences_for_publisher", "get_audience_user_list_for_publisher",
                 "create_audience_user_list", "run_create_audience_user_list",
                 "estimate_audience_size_for_advertiser", "estimate_audience_size_for_publisher"]
        if dl:
            names.append("get_audience_user_list_for_advertiser")
        for name in names:
            ids += _container(name, legacy)
        containers += names
    if lal and "ENABLE_MODEL_PERFORMANCE_EVALUATION" in f:
        ids += _container("retrieve_model_quality_report", legacy)
        containers.append("retrieve_model_quality_report")
    if "ENABLE_DEBUG_MODE" in f:
        for name in containers:
            ids += [name + "_log", name + "_timer_report"]
    ids.append("authentication_method")
    return ids, containers


ROLES = ["advertiser", "publisher", "observer", "agency", "data_partner", "model_quality"]
FIVE = "APOGD"   # advertiser, publisher, observer, agency, data partner
LETTERS = dict(zip("APOGDM", ROLES))


def expected_permissions(features, version="v7"):
    """Role -> list of permission keys, in grant order."""
    f = set(features)
    env = version not in LEGACY
    lal = "ENABLE_LOOKALIKE_AUDIENCES" in f
    aud = lal or "ENABLE_REMARKETING" in f or "ENABLE_RULE_BASED_AUDIENCES" in f
    dl = "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD" in f
    dbg = "ENABLE_DEBUG_MODE" in f
    grants = []

    def g(kind, target, roles):
        grants.append(((kind, target), roles))

    def rr(target, roles, read=None):
        g("ExecuteComputePermission", target, roles)
        g("RetrieveComputeResultPermission", target, roles if read is None else read)

    if env:
        rr("zv_media_vud_python_env_report", FIVE + "M")
    if dbg:
        _, containers = expected_skeleton(features, version)
        for name in containers:
            rr(name + "_log", FIVE)
            rr(name + "_timer_report", FIVE)
    if dbg and env:
        for d in ("audiences", "matching", "segments", "demographics"):
            rr(d + "_validation", FIVE)
            rr(d + "_validation_log", FIVE)
    g("RetrieveDataRoomPermission", "", FIVE)
    g("UpdateDataRoomStatusPermission", "", "APG")
    g("RetrievePublishedDatasetsPermission", "", FIVE)
    rr("compute_overlap_statistics", FIVE)
    for d in ("matching", "segments", "demographics"):
        g("LeafCrudPermission", d, "P")
        if env:
            rr(d + "_validation_report", "P")
        if version == "v2":
            rr(d + "_validation_env_report", "P")
    g("LeafCrudPermission", "embeddings", "P")
    g("RetrieveAuditLogPermission", "", FIVE)
    if env and version != "v2":
        rr("__validation_python_env_env_report", FIVE)
    g("ExecuteDevelopmentComputePermission", "", "APG" if dl else "P")
    owner = "D" if "ENABLE_DATA_PARTNER" in f else "A"
    if not env or (version in ("v2", "v3") and owner == "D"):
        rr("ingest_audiences_report", owner)
    rr("audiences_validation_report", owner)
    g("LeafCrudPermission", "audiences", owner)
    if "ENABLE_INSIGHTS" in f:
        rr("compute_insights", FIVE, "APOG")
    if lal:
        rr("run_create_audience_user_list_lal", "AG")
        rr("estimate_audience_size_for_publisher_lal", "P")
        rr("estimate_audience_size_for_advertiser_lal", "AOG")
        rr("get_audience_user_list_for_publisher_lal", "P")
        rr("get_lookalike_audience_statistics_id", "APG")
        if dl:
            rr("get_audience_user_list_for_advertiser_lal", "AG")
    if aud:
        rr("get_audiences_for_publisher", "P")
        rr("get_audience_user_list_for_publisher", "P")
        rr("estimate_audience_size_for_publisher", "P")
        rr("get_audiences_for_advertiser", "AOGD", "AOG")
        g("LeafCrudPermission", "audiences.json", "AG")
        rr("run_create_audience_user_list", "AG")
        rr("estimate_audience_size_for_advertiser", "AOG")
        rr("get_data_attributes", "AG")
        if dl:
            rr("get_audience_user_list_for_advertiser", "AG")
    if lal and "ENABLE_MODEL_PERFORMANCE_EVALUATION" in f:
        roles = (FIVE if dbg else "") + "M"
        rr("retrieve_model_quality_report", roles)
        g("RetrieveDataRoomPermission", "", roles)
        g("RetrievePublishedDatasetsPermission", "", roles)
    out = {role: [] for role in ROLES}
    for key, roles in grants:
        for letter in roles:
            out[LETTERS[letter]].append(key)
    return out

"""Creation payloads of media insights rooms of versions 1 to 5, and a
decoded view of their compiled rooms, shared by the compiler tests."""
import io
import json
import tarfile

import compiled_rooms
import media_fields
import mi_rooms

FEATURE_SWITCHES = {
    "enableDebugMode": "ENABLE_DEBUG_MODE",
    "enableInsights": "ENABLE_INSIGHTS",
    "enableLookalike": "ENABLE_LOOKALIKE",
    "enableRetargeting": "ENABLE_RETARGETING",
    "enableDataPartner": "ENABLE_DATA_PARTNER",
    "hideAbsoluteValuesFromInsights": "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS",
    "enableExclusionTargeting": "ENABLE_EXCLUSION_TARGETING",
}

# The 26 keys of the payload in declaration order, with a value each.
_PAYLOAD = media_fields.payload_fields(
    ["enableDebugMode", "enableInsights", "enableLookalike", "enableRetargeting", "enableDataPartner",
     "hideAbsoluteValuesFromInsights", "enableExclusionTargeting"], dataPartnerEmails=None)
PAYLOAD_KEYS = [key for key, _ in _PAYLOAD]
# The payload keys that came with a later version, by the version that added them.
_ADDED_IN = {"dataPartnerEmails": 2, "enableDataPartner": 2, "enableAdvertiserAudienceDownload": 2,
             "enableExclusionTargeting": 3}


def payload_keys(version):
    """The payload keys of a version ("v1" to "v5") in declaration order."""
    number = int(version[1:])
    return [key for key in PAYLOAD_KEYS if _ADDED_IN.get(key, 0) <= number]


def payload(**changes):
    """A payload with every switch off and no optional value, with changes."""
    drop = changes.pop("drop", ())
    return media_fields.record(_PAYLOAD, drop, **changes)


def create(kvl, version, record):
    return json.loads(kvl.create_media_insights_vud_serialized(json.dumps({version: record})))


def features_room(version, features, **changes):
    """A stored room of the version with the given features and compute changes."""
    return mi_rooms.room({version: mi_rooms.compute(version, **changes)}, features=features)


# The switches of the room configuration file "lm_vud_config.json" in the
# order it writes them after "modelEvaluation", each from the version that
# added it.
_CONFIG_SWITCHES = [("enableDebugMode", 0), ("enableRetargeting", 0), ("enableInsights", 0), ("enableLookalike", 0),
                    ("hideAbsoluteValuesFromInsights", 1), ("enableExclusionTargeting", 3)]


def room_config(version, features, model_evaluation):
    """The bytes of "lm_vud_config.json" in a room of the version ("v0" to
    "v5") with these features: compact JSON, the compute's model
    evaluation and every switch of the version, true where its feature is
    set."""
    values = {"modelEvaluation": model_evaluation}
    values.update((key, FEATURE_SWITCHES[key] in features) for key, since in _CONFIG_SWITCHES
                  if since <= int(version[1:]))
    return json.dumps(values, separators=(",", ":")).encode()


def describe_permission(permission):
    kind, node = compiled_rooms.permission_target(permission)
    short = {"ExecuteComputePermission": "E", "RetrieveComputeResultPermission": "R",
             "LeafCrudPermission": "L"}.get(kind)
    return f"{short} {node}" if short else kind


class Room(compiled_rooms.Room):
    """A compiled data room, its permissions in short ("E node", "R node",
    "L leaf" or the kind)."""

    describe = staticmethod(describe_permission)


def archive_members(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}


# --- version 0 ---------------------------------------------------------------

# The keys of the payload that version 0 does not have.
NOT_IN_V0 = {"dataPartnerEmails", "enableDataPartner", "hideAbsoluteValuesFromInsights", "enableExclusionTargeting",
             "enableAdvertiserAudienceDownload"}
PAYLOAD_KEYS_V0 = [key for key in PAYLOAD_KEYS if key not in NOT_IN_V0]


def payload_v0(**changes):
    """A version-0 payload (its 21 keys) with every switch off, with changes."""
    record = payload(**changes)
    return {key: value for key, value in record.items() if key not in NOT_IN_V0 or key in changes}

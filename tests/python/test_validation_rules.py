"""The validation rules that compiled rooms carry, read back: every table's
validation configuration node of media insights rooms (compute versions 0
to 5), lookalike rooms (compute versions 0 to 3 and the flat rooms v0 to v2)
and data labs (versions 0 to 15) is decoded and compared with the rules each
version gives its tables: columns, formats, nullability and table rules.
The expected rules are written out here from the versions' rules, not taken
from the compiler's tables."""
import json

import pytest

import data_labs as L
import lm_rooms as lm
import mi_compile as c
from compiled_rooms import Room
from test_lookalike_media_legacy import room_text as flat_room_text

SUFFIX = "_validation_config"


def column(name, format_type, allow_null=False):
    return {"name": name, "formatType": format_type, "allowNull": allow_null}


def unique(*keys):
    return {"uniqueness": {"uniqueKeys": [{"columns": list(k)} for k in keys]}}


def rules(columns, table):
    return {"version": "v0", "config": {"columns": columns, "table": table}}


def validated(room):
    """{table: its configuration} of every validation pipeline of the room;
    each pipeline's run node depends on its table's configuration node."""
    found = {}
    for node_id in room.ids:
        if node_id.endswith(SUFFIX):
            table = node_id[:-len(SUFFIX)]
            assert node_id in room.branch(table + "_validation").dependencies, table
            found[table] = json.loads(room.content(node_id))
    return found


# --- the advertiser's audiences table of the media rooms ----------------------

def audiences(matching_format, table):
    return rules([column("matching_id", matching_format), column("audience_type", "STRING")], table)


# (matchingIdFormat, hashMatchingIdWith, the format of the matching_id column):
# a hashing algorithm makes the column hashed, whatever the format.
MATCHING_FORMATS = [("STRING", None, "STRING"), ("PHONE_NUMBER_E164", None, "PHONE_NUMBER_E164"),
                    ("EMAIL", "SHA256_HEX", "HASH_SHA256_HEX"), ("HASH_SHA256_HEX", None, "HASH_SHA256_HEX")]
ALL_MI = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
          "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
# The rooms of each family version, and the table rules of their audiences
# table: only the flat lookalike rooms v0 and v1 ask for unique rows.
MEDIA_ROOMS = (
    [("media insights", v, {}) for v in ("v0", "v1", "v2", "v3", "v4", "v5")]
    + [("lookalike compute", v, {}) for v in ("v0", "v1", "v2", "v3")]
    + [("flat lookalike", "v0", unique((0, 1))), ("flat lookalike", "v1", unique((0, 1))),
       ("flat lookalike", "v2", {})])


def media_room(kvl, messages, family, version, matching_format, hashing):
    if family == "media insights":
        text = json.dumps(c.features_room(version, ALL_MI, matchingIdFormat=matching_format,
                                          hashMatchingIdWith=hashing))
        return Room(messages, kvl.compile_media_insights_vud_serialized(text))
    if family == "lookalike compute":
        text = lm.stored(["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"], version,
                         matchingIdFormat=matching_format, hashMatchingIdWith=hashing)
    else:
        text = flat_room_text(version, matchingIdFormat=matching_format, hashMatchingIdWith=hashing)
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))


@pytest.mark.parametrize("family, version, table", MEDIA_ROOMS)
@pytest.mark.parametrize("matching_format, hashing, column_format", MATCHING_FORMATS)
def test_media_rooms_validate_the_audiences_table_alone(kvl, messages, family, version, table, matching_format,
                                                        hashing, column_format):
    room = media_room(kvl, messages, family, version, matching_format, hashing)
    assert validated(room) == {"audiences": audiences(column_format, table)}


# --- the data-lab tables ------------------------------------------------------

def matching_rules(version, matching_format):
    # Version 0's users table: each id unique on its own; later the pair.
    keys = [(0,), (1,)] if version == 0 else [(0, 1)]
    return rules([column("user_id", "STRING"), column("matching_id", matching_format)], unique(*keys))


SEGMENTS = rules([column("user_id", "STRING"), column("segment", "STRING")], unique((0, 1)))
DEMOGRAPHICS = rules([column("user_id", "STRING"), column("age", "STRING", True), column("gender", "STRING", True)],
                     unique((0,)))


def embeddings_rules(version, count):
    # The scope column takes nulls up to version 12.
    scope = column("scope", "STRING", version <= 12)
    values = [column(f"e{k}", "FLOAT", True) for k in range(count)]
    return rules([column("user_id", "STRING"), scope, *values], unique((0, 1)))


def table_names(version):
    if version >= 7:
        return {"matching": "matching", "segments": "segments", "demographics": "demographics",
                "embeddings": "embeddings"}
    return {kind: "dataset_" + kind for kind in ("segments", "demographics", "embeddings")} | {"matching": "dataset_users"}


# (provided datasets, matchingIdFormat, matchingIdHashingAlgorithm, numEmbeddings)
DATA_LAB_CASES = [((), "EMAIL", None, 3),
                  (L.OPTIONAL_DATASETS, "EMAIL", "SHA256_HEX", 2),
                  (("EMBEDDINGS_DATA", "DEMOGRAPHICS_DATA"), "PHONE_NUMBER_E164", None, 0)]


@pytest.mark.parametrize("version", L.VERSIONS)
@pytest.mark.parametrize("provides, matching_format, hashing, count", DATA_LAB_CASES)
def test_data_labs_validate_each_provided_table_by_its_rules(kvl, messages, version, provides, matching_format,
                                                            hashing, count):
    lab = L.data_lab(version, provides=provides, matchingIdFormat=matching_format,
                     matchingIdHashingAlgorithm=hashing, numEmbeddings=count,
                     features=["DROP_INVALID_ROWS", "FORCE_SPARK_VALIDATION"])
    room = Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))
    names = table_names(version)
    expected = {names["matching"]: matching_rules(version, "HASH_SHA256_HEX" if hashing else matching_format)}
    # The segments table is validated in every room of versions 0 and 1.
    if "SEGMENTS_DATA" in provides or version <= 1:
        expected[names["segments"]] = SEGMENTS
    if "DEMOGRAPHICS_DATA" in provides:
        expected[names["demographics"]] = DEMOGRAPHICS
    if "EMBEDDINGS_DATA" in provides:
        expected[names["embeddings"]] = embeddings_rules(version, count)
    assert validated(room) == expected
    if version >= 7:  # the switch of dropping invalid rows, never for the embeddings
        for table in expected:
            args = json.loads(room.content(table + "_validation_args"))
            assert args["should_drop_invalid_rows"] is (table != "embeddings"), table

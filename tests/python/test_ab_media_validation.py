# The validation rules and the Python environment requirements that compiled
# audience builder rooms of every compute version carry, read back from the
# rooms' own nodes: each validated dataset's configuration (columns, formats,
# nullability, table rules) and the requirements text of the room's Python
# environment.
import json

import pytest

from ab_compile import compile_room, stored_room

VERSIONS = [f"v{n}" for n in range(8)]
FEATURES = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_DEBUG_MODE",
            "ENABLE_DROP_INVALID_ROWS", "ENABLE_DATA_PARTNER"]


def column(name, format_type, allow_null=False):
    return {"name": name, "formatType": format_type, "allowNull": allow_null}


def unique(*keys):
    return {"uniqueness": {"uniqueKeys": [{"columns": list(key)} for key in keys]}}


def expected_rules(version, matching_id):
    """Dataset -> its validation configuration, as the rooms of `version`
    validate them, with the matching ids in the format `matching_id`."""
    audiences = [column("matching_id", matching_id), column("audience_type", "STRING")]
    if version in ("v0", "v1"):
        # Only the advertiser's table, and no rule on its rows.
        return {"audiences": {"columns": audiences, "table": {}}}
    return {
        "audiences": {"columns": audiences, "table": unique((0, 1))},
        "matching": {"columns": [column("user_id", "STRING"), column("matching_id", matching_id)],
                     "table": unique((0, 1))},
        "segments": {"columns": [column("user_id", "STRING"), column("segment", "STRING")], "table": unique((0, 1))},
        "demographics": {"columns": [column("user_id", "STRING"), column("age", "STRING", True),
                                     column("gender", "STRING", True)], "table": unique((0,))},
    }


# (compute changes, the format the matching ids are validated in)
FORMATS = [
    ({"matchingIdFormat": "EMAIL", "hashMatchingIdWith": None}, "EMAIL"),
    ({"matchingIdFormat": "PHONE_NUMBER_E164", "hashMatchingIdWith": None}, "PHONE_NUMBER_E164"),
    # Hashed ids are validated as hashes, whatever their format.
    ({"matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX"}, "HASH_SHA256_HEX"),
]


@pytest.fixture(scope="module")
def rooms(kvl, messages):
    return {(version, number): compile_room(kvl, messages, stored_room(version, FEATURES, **changes))
            for version in VERSIONS for number, (changes, _) in enumerate(FORMATS)}


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("number", range(len(FORMATS)), ids=[f for _, f in FORMATS])
def test_validation_rules_of_each_dataset(rooms, version, number):
    room = rooms[version, number]
    expected = expected_rules(version, FORMATS[number][1])
    placed = sorted(i[:-len("_validation_config")] for i in room.ids if i.endswith("_validation_config"))
    assert placed == sorted(expected)
    for dataset, rules in expected.items():
        assert json.loads(room.content(dataset + "_validation_config")) == {"version": "v0", "config": rules}, \
            dataset


# The requirements of the rooms' Python environment: the howso-engine release
# that still works with typing_extensions 4.7.1, the comment lines as written.
REQUIREMENTS = ("# Last version that works with typing_extensions v4.7.1.\n"
                "# With version 30.1.0 or later they start importinv ReadOnly from typing_extensions\n"
                "# which does not exist in v4.7.1\n"
                "howso-engine==30.0.8").encode()


@pytest.mark.parametrize("version", VERSIONS)
def test_python_environment_requirements(rooms, version):
    room = rooms[version, 0]
    if version in ("v0", "v1"):
        assert not any("_env_" in i for i in room.ids)
        return
    assert room.content("zv_media_vud_python_env_requirements") == REQUIREMENTS
    assert len(REQUIREMENTS) == 194

"""Whether a data lab can feed a media room: the three compatibility
functions, one rule over the room's consumer requirements and the flags the
data lab provides."""
import json
import pathlib

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data_lab" / "v15_publisher_audiences.json"
PREFIX = "Failed to perform compatibility check: "


def flag(name, kind="SUPPORTED", value=None):
    details = {"type": kind} if value is None else {"type": kind, "value": value}
    return {"name": name, "details": details}


def has(name, *args):
    return {"has": flag(name, *args)}


A, B, C, X = (flag(n) for n in "ABCX")


@pytest.fixture(scope="module")
def lab(kvl):
    stored = json.loads(kvl.create_data_lab_serialized(EXAMPLE.read_text()))

    def providing(optional=(), required=()):
        return json.dumps({"v0": dict(stored["v0"], provides={"optional": list(optional),
                                                              "required": list(required)})})
    return providing


def mi_room(consumes):
    return json.dumps({"v0": {"features": [], "consumes": consumes, "compute": None}})


def ab_room(consumes):
    return mi_room(consumes)


# (room's consumes, data lab's optional flags, data lab's required flags, compatible)
CASES = [
    ({"optional": []}, [], [], True),
    ({"optional": []}, [A], [], True),
    ({"optional": []}, [], [A], False),
    ({"optional": [A]}, [], [A], True),
    ({"optional": [], "required": {"and": []}}, [], [], True),
    ({"optional": [], "required": {"or": []}}, [A], [], False),
    ({"optional": [], "required": {"exclusiveOr": []}}, [A], [], False),
    ({"optional": [], "required": {"or": [has("MATCHING_DATA"), has("SEGMENTS_DATA")]}},
     [flag("SEGMENTS_DATA")], [], True),
    ({"optional": [], "required": {"or": [has("MATCHING_DATA"), has("SEGMENTS_DATA")]}},
     [flag("SEGMENTS_DATA")], [X], False),
    ({"optional": [], "required": {"exclusiveOr": [has("A"), has("B")]}}, [A, B], [], False),
    ({"optional": [], "required": {"or": [{"and": [has("A"), has("B")]}, has("C")]}}, [], [A, B], False),
    ({"optional": [], "required": {"or": [{"and": [has("A"), has("B")]}, has("C")]}}, [A, B], [], True),
    ({"optional": [], "required": has("F", "PROPERTY", "Email")}, [flag("F", "PROPERTY", "EMAIL")], [], False),
    ({"optional": [], "required": has("F", "PROPERTY", "EMAIL")}, [flag("F", "PROPERTY", "EMAIL")], [], True),
    ({"optional": [], "required": has("A")}, [flag("A", "DATASET")], [], False),
    # A flag of unknown details never matches, on either side.
    ({"optional": [{"name": "A", "details": {"type": "ODD"}}]}, [], [{"name": "A", "details": {"type": "ODD"}}],
     False),
    ({"optional": [], "required": {"and": []}}, [], [{"name": "A", "details": 7}], False),
    # ... but a top-level branch that holds whatever is offered names it.
    ({"optional": [], "required": {"or": [{"and": []}]}}, [], [{"name": "A", "details": 7}], True),
]


@pytest.mark.parametrize("consumes, optional, required, compatible", CASES)
@pytest.mark.parametrize("family", ["mi", "ab"])
def test_consumer_requirements_decide(kvl, lab, family, consumes, optional, required, compatible):
    check = {"mi": kvl.is_data_lab_compatible_with_media_insights_vud_serialized,
             "ab": kvl.is_data_lab_compatible_with_ab_media_vud_serialized}[family]
    room = (mi_room if family == "mi" else ab_room)(consumes)
    assert check(lab(optional, required), room) is compatible


def lm_room(optional, required):
    return json.dumps({"v3": {"features": [], "consumes": {"optional": optional, "required": required},
                              "compute": None}})


# A lookalike room's plain lists: every flag it needs must be provided, and
# every flag the data lab requires must be one the room lists.
@pytest.mark.parametrize("room_optional, room_required, optional, required, compatible", [
    ([], [], [], [], True),
    ([], [A], [A], [], True),
    ([], [A], [], [A], True),
    ([], [A, B], [A], [], False),
    ([B], [A], [A], [B], True),
    ([], [A], [A], [X], False),
    ([], [], [A, B, C], [], True),
])
def test_lookalike_rooms_need_what_they_require(kvl, lab, room_optional, room_required, optional, required,
                                                compatible):
    assert kvl.is_data_lab_compatible_with_lookalike_media_vud_serialized(
        lab(optional, required), lm_room(room_optional, room_required)) is compatible


@pytest.mark.parametrize("name", ["is_data_lab_compatible_with_media_insights_vud_serialized",
                                  "is_data_lab_compatible_with_ab_media_vud_serialized",
                                  "is_data_lab_compatible_with_lookalike_media_vud_serialized"])
def test_unreadable_texts_fail_behind_the_shared_prefix_data_lab_first(kvl, lab, name):
    check = getattr(kvl, name)
    with pytest.raises(OSError) as both:
        check("{", "[")
    with pytest.raises(OSError) as room:
        check(lab(), "[")
    assert str(both.value).startswith(PREFIX) and str(room.value).startswith(PREFIX)
    assert str(both.value) != str(room.value)
    with pytest.raises(OSError) as data_lab:
        check("{", mi_room({"optional": []}) if "lookalike" not in name else lm_room([], []))
    assert str(data_lab.value) == str(both.value)

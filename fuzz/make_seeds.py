"""Writes the seed corpora of the fuzz targets (fuzz/<target>/seeds/: the
room families lookalike media, media insights, audience builder, data labs
and data science, the JSON reader and the protobuf decoder) from the inputs
of the families' tests (the builders under tests/python) and the bundled
examples, in each target's input form (see the targets' sources): rooms of
every version of every family, so that the fuzzers start from every
version's compiler; the examples' JSON texts; the compiled example rooms,
commits and a driver's answer as framed messages. Run with the compiler
module importable, e.g.

    PYTHONPATH=build/python python3 fuzz/make_seeds.py

The corpora are checked in; the fuzz build copies them next to the targets.
"""
import hashlib
import json
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from velmora_vud_compiler import _kvl_py as kvl  # noqa: E402

import ab_compile  # noqa: E402
import data_labs  # noqa: E402
import ds_rooms  # noqa: E402
import lm_rooms  # noqa: E402
import mi_compile  # noqa: E402
import mi_rooms  # noqa: E402
import test_data_science_v2_model as ds_v2  # noqa: E402
import test_data_science_v6_model as ds_v6  # noqa: E402
import test_lookalike_media_legacy as lm_flat  # noqa: E402
import test_lookalike_media_requests as lm_requests  # noqa: E402

sys.path.insert(0, str(ROOT / "examples"))
from run import field, varint  # noqa: E402

EXAMPLES = ROOT / "examples"


def write(family, seeds):
    folder = ROOT / "fuzz" / family / "seeds"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for seed in seeds:
        (folder / hashlib.sha256(seed).hexdigest()[:16]).write_bytes(seed)
    print(f"{family}: {len(seeds)} seeds")


def text(value):
    return (value if isinstance(value, str) else json.dumps(value)).encode()


LOOKALIKE_COMPUTES = ("v0", "v1", "v2", "v3")
LOOKALIKE_FLAT_ROOMS = ("v0", "v1", "v2")


def lookalike_seeds():
    creations = [lm_rooms.creation(v) for v in ("v2", "v3")]
    creations += [json.loads(p.read_text()) for p in sorted((EXAMPLES / "lookalike_media").glob("*.json"))]
    rooms = [lm_rooms.stored(features, version) for version in LOOKALIKE_COMPUTES
             for features in ([], ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"])]
    rooms += [lm_flat.room_text(version) for version in LOOKALIKE_FLAT_ROOMS]
    rooms += [lm_flat.room_text(version, enableAuditLogRetrieval=True, enableDevComputations=True,
                                enableOverlapInsights=True) for version in LOOKALIKE_FLAT_ROOMS]
    seeds = [b"\x00" + text(c) for c in creations]
    seeds += [op + text(room) for room in rooms for op in (b"\x01", b"\x02")]
    keys = (list(lm_requests.COMPUTE_NODES) + list(lm_requests.PUBLICATIONS) + list(lm_requests.WITHDRAWALS)
            + ["retrieveDataRoom", "retrievePublishedDatasets"])
    seeds += [b"\x03" + text(lm_requests.request_text(key)) + b"\x00" + lm_rooms.USER_AUTH for key in keys]
    # Driver answers: a retrieved room (its compiled bytes and its text) and a job id.
    room = rooms[-1]
    compiled = lm_rooms.unframe(kvl.compile_lookalike_media_data_room_serialized(room))
    retrieved = field(3, field(1, compiled) + field(3, room.encode()))
    seeds.append(b"\x04" + text({"retrieveDataRoom": {"dataRoomIdHex": "00"}}) + b"\x00"
                 + varint(len(retrieved)) + retrieved)
    seeds.append(b"\x04" + text(lm_requests.request_text("calculateOverlapBasic")) + b"\x00"
                 + bytes.fromhex("065a040a020102"))
    return seeds


def data_lab_seeds():
    versions = tuple(range(16))
    labs = [data_labs.data_lab(v, provides=data_labs.OPTIONAL_DATASETS) for v in versions]
    labs.append(data_labs.data_lab(15, features=["VALIDATE_MATCHING_ID_FORMAT"]))
    seeds = [b"\x00" + text(data_labs.payload(v)) for v in versions]
    seeds += [b"\x00" + p.read_bytes() for p in sorted((EXAMPLES / "data_lab").glob("*.json"))]
    seeds += [b"\x01" + text(lab) for lab in labs]
    seeds.append(b"\x02" + b"\x00".join([text(labs[-2]), text(data_labs.DRIVER), text(data_labs.PYTHON),
                                           b"-----BEGIN CERTIFICATE-----\nnew\n"]))
    mi = mi_compile.features_room("v5", ["ENABLE_LOOKALIKE", "ENABLE_INSIGHTS"])
    ab = ab_compile.stored_room("v7", ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS"])
    lm = lm_rooms.stored([], "v3")
    for op, room in ((b"\x03", mi), (b"\x04", ab), (b"\x05", lm)):
        seeds.append(op + text(labs[-2]) + b"\x00" + text(room))
    return seeds


def media_insights_seeds():
    """Stored rooms of every compute version (read, written and compiled) and
    the request texts of the family's tests with credentials."""
    rooms = [mi_compile.features_room(version, features) for version in mi_rooms.VERSIONS
             for features in ([], ["ENABLE_INSIGHTS", "ENABLE_LOOKALIKE", "ENABLE_RETARGETING"])]
    rooms += [json.loads(p.read_text()) for p in sorted((EXAMPLES / "media_insights").glob("*.json"))
              if "v0" in json.loads(p.read_text())]
    seeds = [op + text(room) for room in rooms for op in (b"\x02", b"\x03")]
    seeds += [b"\x00" + text({"retrieveDataRoom": {"dataRoomIdHex": "00"}}) + b"\x00" + lm_rooms.USER_AUTH]
    return seeds


AB_VERSIONS = ab_compile.LEGACY + ab_compile.VERSIONS


def ab_media_seeds():
    """Stored rooms of every compute version (read, upgraded and compiled),
    with no features and with most of them, and an audience list."""
    features = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_RULE_BASED_AUDIENCES"]
    rooms = [ab_compile.stored_room(version, chosen) for version in AB_VERSIONS for chosen in ([], features)]
    seeds = [op + text(room) for room in rooms for op in (b"\x02", b"\x04")]
    seeds.append(b"\x03" + text([{"id": "a", "kind": "advertiser", "audienceType": "t", "mutable": None}]))
    return seeds


def data_science_seeds():
    rooms = []
    for version in ("v4", "v5"):
        config = ds_v2.every_kind(version)
        rooms += [ds_rooms.static_room(version, config), ds_rooms.interactive_room(version, config)]
    for version in ("v6", "v7", "v8"):
        config = ds_v6.every_kind(version)
        rooms += [ds_rooms.static_room(version, config), ds_rooms.interactive_room(version, config)]
    for version in ds_rooms.VERSIONS:
        nodes = ds_rooms.every_kind_nodes(version)
        people = [ds_rooms.participant("owner@x.io", ("dataOwner", "t"), ("manager",)),
                  ds_rooms.participant("analyst@x.io", ("analyst", nodes[-1]["id"]))]
        config = ds_rooms.configuration(nodes, people)
        rooms.append(ds_rooms.static_room(version, config))
        rooms.append(ds_rooms.interactive_room(version, config))
    texts = [text(room) for room in rooms]
    texts += [p.read_bytes() for p in sorted((EXAMPLES / "data_science").glob("*.json"))]
    seeds = [b"\x00" + t for t in texts]
    for t in texts:
        out = kvl.compile_data_science_data_room(t.decode())
        seeds.append(b"\x01" + bytes([len(out.commits)]) + bytes(out.data_room) + b"".join(map(bytes, out.commits))
                     + bytes(out.high_level))
    return seeds


# The JSON reader's own records (fuzz/json/fuzz_json_reader.cpp): a document
# of each variant form besides the examples' texts.
JSON_RECORDS = [
    {"shapes": [{"kind": "leaf", "a": 7, "b": [1, -2], "c": 0.5}, {"kind": "none"}], "any": {"a": 1, "b": []},
     "sides": {"x": {"t": "U"}, "y": {"t": "L", "c": {"a": 2, "b": [3], "d": False}}}, "color": "GREEN",
     "raw": {"deep": [None, True, 1e300, "\u00e9\ud83d\ude00"]}},
    {"shapes": [], "any": 4294967295, "color": "Red"},
    {"shapes": [{"kind": "leaf", "a": 256, "b": [9223372036854775807]}], "any": None, "sides": {}},
]


def json_seeds():
    texts = [p.read_bytes() for p in sorted(EXAMPLES.rglob("*.json"))]
    return texts + [text(record) for record in JSON_RECORDS] + [b'{"a":[1,2,{"b":"\\u0041"}],"c":-0.0e+1}']


def proto_seeds():
    """Framed messages, the first byte choosing the message (fuzz_proto_decode.cpp):
    0 compiled rooms of the examples of every family, 1 their commits, 2 a
    driver's answer."""
    rooms = [kvl.compile_media_insights_vud_serialized(json.dumps(mi_compile.features_room("v5", ["ENABLE_INSIGHTS"]))),
             kvl.compile_ab_media_vud_serialized(json.dumps(ab_compile.stored_room("v7", ["ENABLE_INSIGHTS"]))),
             kvl.compile_lookalike_media_data_room_serialized(lm_rooms.stored([], "v3"))]
    commits = []
    for path in sorted((EXAMPLES / "data_science").glob("*.json")):
        out = kvl.compile_data_science_data_room(path.read_text())
        rooms.append(bytes(out.data_room))
        commits += [bytes(c) for c in out.commits]
    room = lm_flat.room_text("v2")
    compiled = lm_rooms.unframe(kvl.compile_lookalike_media_data_room_serialized(room))
    retrieved = field(3, field(1, compiled) + field(3, room.encode()))
    answers = [varint(len(retrieved)) + retrieved, bytes.fromhex("065a040a020102")]
    return [b"\x00" + r for r in rooms] + [b"\x01" + c for c in commits] + [b"\x02" + a for a in answers]


if __name__ == "__main__":
    write("json", json_seeds())
    write("proto", proto_seeds())
    write("lookalike_media", lookalike_seeds())
    write("media_insights", media_insights_seeds())
    write("ab_media", ab_media_seeds())
    write("data_lab", data_lab_seeds())
    write("data_science", data_science_seeds())

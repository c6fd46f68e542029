"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled and verified against
its own output, and a short summary of each compiled room is printed. The
stored media insights room under media_insights/ is queried and upgraded to
the newest compute version, and its requests are compiled into driver
requests. Every media insights creation payload under media_insights/create/
is created and compiled, and the compiled room is summarised.
"""
import collections
import json
import pathlib
import sys

from velmora_vud_compiler import _kvl_py as kvl

HERE = pathlib.Path(__file__).resolve().parent


def node_kind(node: dict) -> str:
    kind = node["kind"]
    if "leaf" in kind:
        return "leaf:" + next(iter(kind["leaf"]["kind"]))
    return next(iter(kind["computation"]["kind"]))


def describe(text: str) -> str:
    (version, room), = json.loads(text).items()
    (shape, body), = room.items()
    config = body if shape == "static" else body["initialConfiguration"]
    kinds = collections.Counter(node_kind(n) for n in config["nodes"])
    nodes = ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items()))
    return (f"{version} {shape} room {config['id']!r}: {len(config['participants'])} participants, "
            f"{len(config['nodes'])} nodes ({nodes})")


def media_insights_examples() -> int:
    """The stored media insights room and requests under media_insights/."""
    folder = HERE / "media_insights"
    room = (folder / "stored_room_v1.json").read_text()
    features = kvl.get_media_insights_vud_features_serialized(room)
    requirements = kvl.get_media_insights_data_room_requirements_serialized(room)
    upgraded = json.loads(kvl.upgrade_media_insights_vud_to_latest(room))
    (version, compute), = upgraded["v0"]["compute"].items()
    print(f"media insights room {compute['id']!r}: features {features}, requires {requirements}; "
          f"upgraded to compute {version}")
    failures = 0
    for request in json.loads((folder / "requests.json").read_text()):
        (key, _), = request.items()
        try:
            sent = kvl.compile_media_insights_request_serialized(json.dumps(request), b"\x00")
        except OSError as e:
            print(f"  {key}: failed: {e}")
            failures += 1
            continue
        print(f"  {key}: driver request of {len(sent)} bytes")
    return failures


def media_insights_creation_examples() -> int:
    """Creates and compiles each media insights room under media_insights/create/."""
    failures = 0
    for path in sorted((HERE / "media_insights" / "create").glob("*.json")):
        payload = path.read_text()
        (version, body), = json.loads(payload).items()
        try:
            stored = kvl.create_media_insights_vud_serialized(payload)
            compiled = kvl.compile_media_insights_vud_serialized(stored)
        except OSError as e:
            print(f"{path.name}: failed: {e}")
            failures += 1
            continue
        switches = [f for f in kvl.get_media_insights_vud_features_serialized(stored) if f.startswith("ENABLE_")]
        same = kvl.compile_media_insights_vud_serialized(stored) == compiled
        print(f"{path.name}: media insights room {body['id']!r} created at compute {version} "
              f"with {', '.join(switches)}")
        print(f"  compiled: data room {len(compiled)} bytes; "
              f"{'recompiles to the same bytes' if same else 'RECOMPILES DIFFERENTLY'}")
        failures += not same
    return failures


def main() -> int:
    print(f"module {kvl.__name__}: {len(kvl.__all__)} names")
    for node in ("Users", "Segments", "Demographics", "Embeddings", "Statistics"):
        member = getattr(kvl.DataLabNode, node)
        print(
            f"  data lab node {node}: {kvl.get_data_lab_node_id(member, [])!r}"
            f" / {kvl.get_data_lab_node_id(member, ['MDCR_DATA_NODE_NAMES'])!r}"
        )
    failures = 0
    for path in sorted((HERE / "data_science").glob("*.json")):
        text = path.read_text()
        print(f"{path.name}: {describe(text)}")
        try:
            out = kvl.compile_data_science_data_room(text)
            kvl.verify_data_room(out.data_room, out.commits, out.high_level)
        except OSError as e:
            print(f"  failed: {e}")
            failures += 1
            continue
        print(f"  compiled: data room {len(out.data_room)} bytes, {len(out.commits)} commits "
              f"({', '.join(str(len(c)) + ' bytes' for c in out.commits) or 'none'}); verifies")
    failures += media_insights_examples()
    failures += media_insights_creation_examples()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

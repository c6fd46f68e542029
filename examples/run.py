"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled and verified against
its own output, every data lab under data_lab/ is created from its payload
and compiled, and a short summary of each compiled room is printed.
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


def run_data_labs() -> int:
    """Creates each data lab of data_lab/ from its payload, compiles it and
    prints what it provides; returns the number of failures."""
    failures = 0
    for path in sorted((HERE / "data_lab").glob("*.json")):
        (version, payload), = json.loads(path.read_text()).items()
        try:
            lab = kvl.create_data_lab_serialized(path.read_text())
            room = kvl.compile_data_lab_serialized(lab)
            features = kvl.get_data_lab_features_serialized(lab)
        except OSError as e:
            print(f"{path.name}: failed: {e}")
            failures += 1
            continue
        provided = [f["name"] for f in json.loads(lab)["provides"]["optional"]
                    if f["details"] == {"type": "DATASET"}]
        print(f"{path.name}: {version} data lab {payload['id']!r} of {payload['publisherEmail']}: "
              f"provides {', '.join(provided)}; features {', '.join(features) or 'none'}")
        print(f"  compiled: data room {len(room)} bytes")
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
    failures += run_data_labs()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

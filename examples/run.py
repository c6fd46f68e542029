"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled and verified against
its own output, and a short summary of each compiled room is printed. Every
media insights creation payload under media_insights/ is created, compiled
and summarised.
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
    return 1 if failures or run_media_insights() else 0


def run_media_insights() -> int:
    """Creates and compiles each media insights room, summarising the result."""
    failures = 0
    for path in sorted((HERE / "media_insights").glob("*.json")):
        payload = path.read_text()
        (version, body), = json.loads(payload).items()
        try:
            stored = kvl.create_media_insights_vud_serialized(payload)
            compiled = kvl.compile_media_insights_vud_serialized(stored)
        except OSError as e:
            print(f"{path.name}: failed: {e}")
            failures += 1
            continue
        features = kvl.get_media_insights_vud_features_serialized(stored)
        again = kvl.compile_media_insights_vud_serialized(stored)
        print(f"{path.name}: media insights room {body['id']!r} of compute {version}, {len(features)} features "
              f"({', '.join(f for f in features if f.startswith('ENABLE_'))})")
        print(f"  compiled: data room {len(compiled)} bytes"
              f"{'; recompiles to the same bytes' if again == compiled else '; RECOMPILES DIFFERENTLY'}")
        failures += again != compiled
    return failures


if __name__ == "__main__":
    sys.exit(main())

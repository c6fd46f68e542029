"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled, and a short summary
of the compiled room is printed; functions whose family is not built yet are
reported as such.
"""
import pathlib
import sys

from velmora_vud_compiler import _kvl_py as kvl

HERE = pathlib.Path(__file__).resolve().parent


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
        try:
            out = kvl.compile_data_science_data_room(path.read_text())
        except OSError as e:
            print(f"  {path.name}: {e}")
            failures += 1
            continue
        print(
            f"  {path.name}: data room {len(out.data_room)} bytes, "
            f"{len(out.commits)} commits, high-level {len(out.high_level)} bytes"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())

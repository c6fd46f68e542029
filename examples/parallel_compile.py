"""Compiles the bundled rooms in a pool of worker processes.

Every call of the module holds the interpreter lock from its start to its
end, so threads of one process compile one room at a time; processes
compile side by side. The module's functions pickle by name, so a pool can
call them directly; a compiled data science room is an object that does not
pickle, so a worker returns its bytes (`compiled_room`). The result is
checked against the same rooms compiled in this process.

    python3 examples/parallel_compile.py [--workers N] [--start-method spawn|fork|forkserver]
"""
import argparse
import multiprocessing
import pathlib
from concurrent.futures import ProcessPoolExecutor

from velmora_vud_compiler import _kvl_py as kvl

HERE = pathlib.Path(__file__).resolve().parent


def compiled_room(text: str) -> bytes:
    """A module-level function, so that the pool can pickle it by name."""
    return kvl.compile_data_science_data_room(text).data_room


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=4, help="at most one per core")
    parser.add_argument("--start-method", choices=multiprocessing.get_all_start_methods(), default=None)
    args = parser.parse_args()

    stored_rooms = [kvl.create_media_insights_vud_serialized(path.read_text())
                    for path in sorted((HERE / "media_insights" / "create").glob("*.json"))]
    data_science_rooms = [path.read_text() for path in sorted((HERE / "data_science").glob("*.json"))]

    context = multiprocessing.get_context(args.start_method)
    with ProcessPoolExecutor(max_workers=args.workers, mp_context=context) as pool:
        media = list(pool.map(kvl.compile_media_insights_vud_serialized, stored_rooms, chunksize=8))
        rooms = list(pool.map(compiled_room, data_science_rooms))

    assert media == [kvl.compile_media_insights_vud_serialized(room) for room in stored_rooms]
    assert rooms == [compiled_room(text) for text in data_science_rooms]
    print(f"{len(media)} media insights and {len(rooms)} data science rooms compiled by {args.workers} "
          f"workers ({context.get_start_method()}): {sum(map(len, media + rooms))} bytes, "
          "the same as compiled here")


# The guard keeps the workers of the "spawn" and "forkserver" start methods,
# which import this file again, from starting pools of their own.
if __name__ == "__main__":
    main()

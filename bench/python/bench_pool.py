"""When a process pool pays off for compiling data science rooms.

For rooms of each size (nodes), compiles a batch of rooms one after the
other in this process (the bytes of each data_room read, as a caller reads
them) and then in process pools of 2, 4 and 8 workers, the rooms' texts sent
to the workers and the compiled rooms' bytes sent back through the pool's
pipes (as examples/parallel_compile.py does), and prints each pool's
speed-up over the one process; a second speed-up ("compile alone") has the
workers send back only the room's length, which is what the compiles alone
would give without the result's transfer. Every batch holds about the same
number of nodes. Workers are started and have compiled a room of the
version before any timing (the first compile of a version in a process
takes longer than the ones after it). The collector is off in every timed
loop.

Run with the package on the path, for example
    PYTHONPATH=build/python python3 bench/python/bench_pool.py
"""
import argparse
import gc
import multiprocessing
import os
import pathlib
import sys
import time
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_data_science import room_text  # noqa: E402

from velmora_vud_compiler import _kvl_py as kvl  # noqa: E402


def compiled_room(text):
    return kvl.compile_data_science_data_room(text).data_room


def compiled_length(text):
    return len(kvl.compile_data_science_data_room(text).data_room)


def warm_up():
    compiled_room(room_text(13))


def timed(run):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        run()
        return time.perf_counter() - start
    finally:
        gc.enable()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=[10, 100, 1000, 10000])
    parser.add_argument("--workers", type=int, nargs="*", default=[2, 4, 8])
    parser.add_argument("--batch-nodes", type=int, default=200000, help="nodes in every batch, about")
    parser.add_argument("--repeat", type=int, default=3, help="the best of this many runs of every batch")
    args = parser.parse_args(argv)
    context = multiprocessing.get_context("spawn")
    print(f"data science v16 rooms, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; "
          f"best of {args.repeat} runs of each batch")
    print(f"{'nodes':>6} {'rooms':>6} {'room KiB':>9} {'one process s':>14} "
          + " ".join(f"{f'{w} workers':>22}" for w in args.workers))
    pools = {w: ProcessPoolExecutor(max_workers=w, mp_context=context, initializer=warm_up) for w in args.workers}
    try:
        for pool in pools.values():  # every worker started and warm before any timing
            list(pool.map(abs, range(64)))
        warm_up()
        for size in args.sizes:
            count = max(8, args.batch_nodes // size)
            texts = [room_text(size).replace("bench-room", f"bench-room-{i}") for i in range(count)]
            chunk = lambda w: max(1, count // (w * 4))
            # The runs take turns, round by round (one process, then every
            # pool, with and without sending the rooms back), so that a
            # moment of other load falls on every column alike.
            runs = {"serial": lambda: [compiled_room(t) for t in texts]}
            for w, pool in pools.items():
                runs[w, "whole"] = lambda w=w, pool=pool: list(pool.map(compiled_room, texts, chunksize=chunk(w)))
                runs[w, "alone"] = lambda w=w, pool=pool: list(pool.map(compiled_length, texts, chunksize=chunk(w)))
            best = {key: float("inf") for key in runs}
            for _ in range(args.repeat):
                for key, run in runs.items():
                    best[key] = min(best[key], timed(run))
            serial = best["serial"]
            cells = [f"{serial / best[w, 'whole']:>5.2f}x ({serial / best[w, 'alone']:.2f}x alone)" for w in pools]
            print(f"{size:>6} {count:>6} {len(compiled_room(texts[0])) / 1024:>9.0f} {serial:>14.3f} "
                  + " ".join(f"{c:>22}" for c in cells))
    finally:
        for pool in pools.values():
            pool.shutdown()


if __name__ == "__main__":
    main(sys.argv[1:])

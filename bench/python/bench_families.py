"""Compiles of the newest version of every room family beside upb's encode
of the same output: the first compile in a process and repeated compiles.

For each family (media insights v5, audience builder v7, lookalike media v3
with a compute of version 3, data lab with a compute of version 15) the
benchmark makes ROOMS stored rooms that differ in their id, compiles them in
turn (so no call sees the room of the call before it, though every call
after the first in the process finds the parts that every room of the
version shares made already: a repeated compile), and times in the same run
the protobuf runtime's encoder (upb, behind its Python messages) writing the
same data rooms in turn, decoded once from the compile output. The two take
turns round by round, so that a change of the machine's load affects both
alike. The figure is the compile time over the encode time (min over
rounds, and median); the target is at most 1.5. Every timing includes the
compiled room's bytes object, which is what the call returns.

The first compile in a process is timed apart: in FIRST fresh processes
for each case (the best of them), the one compile of a room after the
module is imported and the room made, next to the repeated compile's time.

Run with the package installed, for example
    python3 bench/python/bench_families.py
"""
import argparse
import gc
import json
import pathlib
import subprocess
import sys
import time

from velmora_vud_compiler import _kvl_py as kvl

import bench_ab_media
import bench_media_insights
from encoder_peer import data_room_class, unframe

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))
import data_labs  # noqa: E402
import lm_rooms  # noqa: E402

ROOMS = 16
TARGET = 1.5
LM_FEATURES = ["ENABLE_DEBUG_MODE", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
               "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS"]


def with_id(creation, room_id):
    """A creation payload {"vN": record} with the record's id replaced."""
    (version, record), = json.loads(creation).items()
    return json.dumps({version: dict(record, id=room_id)})


def media_insights(everything):
    return lambda i: kvl.create_media_insights_vud_serialized(
        with_id(bench_media_insights.payload(everything), f"mi-{i}")), kvl.compile_media_insights_vud_serialized


def ab_media(everything):
    return lambda i: kvl.create_ab_media_vud_serialized(
        with_id(bench_ab_media.payload("v7", everything), f"ab-{i}")), kvl.compile_ab_media_vud_serialized


def lookalike(features):
    return lambda i: lm_rooms.stored(features, "v3", id=f"lm-{i}"), kvl.compile_lookalike_media_data_room_serialized


def data_lab(provides):
    return (lambda i: json.dumps(data_labs.data_lab(15, provides=provides, id=f"lab-{i}")),
            kvl.compile_data_lab_serialized)


CASES = [
    ("media insights v5, all features", media_insights(True)),
    ("media insights v5, none", media_insights(False)),
    ("audience builder v7, all features", ab_media(True)),
    ("audience builder v7, none", ab_media(False)),
    ("lookalike v3/v3, all features", lookalike(LM_FEATURES)),
    ("lookalike v3/v3, none", lookalike([])),
    ("data lab v15, all datasets", data_lab(["SEGMENTS_DATA", "DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA"])),
    ("data lab v15, none", data_lab([])),
]


def per_call(function, items, rounds):
    """Mean time of one call over `rounds` passes over the items, the
    collector off."""
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(rounds):
            for item in items:
                function(item)
        return (time.perf_counter() - start) / (rounds * len(items))
    finally:
        gc.enable()


FIRST = 3


def first_compile(case):
    """In a fresh process: the time of its first compile of the case's room."""
    make, compile_ = CASES[case][1]
    room = make(0)
    gc.disable()
    start = time.perf_counter()
    compile_(room)
    print(time.perf_counter() - start)


def first_compiles(case, processes):
    times = []
    for _ in range(processes):
        done = subprocess.run([sys.executable, __file__, "--first-compile", str(case)], capture_output=True,
                              text=True, check=True)
        times.append(float(done.stdout))
    return min(times)


def main(argv):
    if argv[:1] == ["--first-compile"]:
        return first_compile(int(argv[1]))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="passes over the rooms per timing")
    parser.add_argument("--repeat", type=int, default=7, help="timings of each, taken in turn")
    parser.add_argument("--first", type=int, default=FIRST, help="fresh processes timing a first compile")
    args = parser.parse_args(argv)
    data_room = data_room_class()
    print(f"{'room':<36}{'elements':>9}{'bytes':>9}{'repeated compile us':>20}{'upb encode us':>17}"
          f"{'compile / encode':>19}{'first compile us':>18}{'first / repeated':>18}")
    print(f"{'':<36}{'':>9}{'':>9}{'min / median':>20}{'min / median':>17}{'min / median':>19}"
          f"{f'best of {args.first}':>18}{'':>18}")
    ok = True
    for case, (label, (make, compile_)) in enumerate(CASES):
        rooms = [make(i) for i in range(ROOMS)]
        outputs = [compile_(room) for room in rooms]
        messages = [data_room.FromString(unframe(output)) for output in outputs]
        for message, output in zip(messages, outputs):
            assert message.SerializeToString() == unframe(output), label
        compiles, encodes = [], []
        for _ in range(args.repeat):
            compiles.append(per_call(compile_, rooms, args.rounds))
            encodes.append(per_call(lambda m: m.SerializeToString(), messages, args.rounds))
        compiles.sort()
        encodes.sort()
        pick = lambda times: (times[0], times[len(times) // 2])
        c, e = pick(compiles), pick(encodes)
        ratio = (c[0] / e[0], c[1] / e[1])
        ok &= ratio[0] <= TARGET
        pair = lambda t, f: f"{t[0] * f:.1f} / {t[1] * f:.1f}"
        first = first_compiles(case, args.first)
        print(f"{label:<36}{len(messages[0].initial_configuration.elements):>9}{len(outputs[0]):>9}"
              f"{pair(c, 1e6):>20}{pair(e, 1e6):>17}{f'{ratio[0]:.2f} / {ratio[1]:.2f}':>19}"
              f"{first * 1e6:>18.1f}{first / c[0]:>18.1f}")
    # A figure, not a test: the run succeeds whatever the ratios (CI runs it).
    print(f"target (compile at most {TARGET} times upb's encode of its output):", "met" if ok else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

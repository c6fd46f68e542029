#!/usr/bin/env python3
"""Runs bench_proto and, on the same encoded rooms, the decoder and encoder of
the PyPI protobuf package (upb's, behind its Python messages).

Two rooms: the ~10 MB sample that bench_proto builds, and a generated v16
room of --nodes nodes (default 10,000) compiled by the library
(bench/python/bench_data_science.py makes its text; the package must be
importable, else only the sample is measured).

The message classes are built at run time from a descriptor set that protoc
writes for proto/*.proto, so no generated Python code is kept. A decode of a
large message with upb is one C call that builds the whole tree in upb's
arena, so its time is upb's decode time plus one Python call; the collector
is off during every timed call. upb copies every string and bytes value
into its arena (decode time and memory grow with their length; nothing
refers into the input), so the like-for-like comparison is the "kvl_proto"
row, which copies too (texts and Blobs into its arena); "kvl_view" leaves
the Blob and Text fields in the input, as the data science verify decodes
the rooms and commits it is given. "kvl_table" encodes with the
table-driven encoder instead of the generated one.

Usage: bench/proto/run.py [path/to/bench_proto] [--rounds N] [--nodes N] [--turns N]
"""
import ctypes
import ctypes.util
import gc
import os
import re
import subprocess
import sys
import tempfile
import time

from google.protobuf.internal import api_implementation

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "python"))
from encoder_peer import data_room_class  # noqa: E402


def trim_function():
    """malloc_trim of the C library (glibc), or None where there is none."""
    try:
        trim = ctypes.CDLL(ctypes.util.find_library("c")).malloc_trim
    except (OSError, AttributeError, TypeError):
        return None
    trim.argtypes = [ctypes.c_size_t]
    return trim


def timed(rounds, fn, before=None):
    times = []
    for _ in range(rounds):
        if before is not None:
            before()
        gc.disable()
        try:
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
        finally:
            gc.enable()
    times.sort()
    return times[0], times[len(times) // 2]


def compiled_room(nodes):
    """The length-delimited DataRoom of a generated v16 room of `nodes`
    nodes, compiled by the library, or None without the package."""
    try:
        import bench_data_science
    except ImportError as e:
        print(f"(no compiled room: {e})")
        return None
    return bench_data_science.kvl.compile_data_science_data_room(bench_data_science.room_text(nodes)).data_room


def unframe(data):
    """The message after a varint length prefix."""
    position = 0
    while data[position] & 0x80:
        position += 1
    return data[position + 1:]


ROW = re.compile(r"^(kvl_proto|kvl_view|kvl_table|libprotobuf_heap|libprotobuf)\s+(\d+|-)\s+(\d+|-)\s+(\d+|-)\s+(\d+|-)\s*$")
CODECS = ("kvl_proto", "kvl_view", "kvl_table", "libprotobuf", "libprotobuf_heap", "upb", "upb_fresh")
DECODE_ONLY = ("kvl_view", "libprotobuf_heap", "upb_fresh")


def combine(turns):
    """MB/s over several turns: the best of the per-turn bests (the min
    time) and the median of the per-turn medians."""
    best = max(t[0] for t in turns)
    medians = sorted(t[1] for t in turns)
    return best, medians[len(medians) // 2]


def main():
    args = sys.argv[1:]
    binary = "build-bench/bench/proto/bench_proto"
    rounds = 30
    nodes = 10000
    turns = 3
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    if "--rounds" in args:
        rounds = int(args[args.index("--rounds") + 1])
    if "--nodes" in args:
        nodes = int(args[args.index("--nodes") + 1])
    if "--turns" in args:
        turns = int(args[args.index("--turns") + 1])
    # figures[sample][codec] = [(encode best, median), (decode best, median)] per turn
    figures = {}
    names = []
    with tempfile.TemporaryDirectory() as tmp:
        sample_path = os.path.join(tmp, "room.pb")
        command = [binary, str(rounds), "--out", sample_path]
        compiled = compiled_room(nodes)
        if compiled is not None:
            compiled_path = os.path.join(tmp, "compiled.pb")
            with open(compiled_path, "wb") as f:
                f.write(compiled)
            command += ["--in", f"compiled v16 room of {nodes} nodes={compiled_path}"]
        DataRoom = data_room_class()
        trim = trim_function()
        samples = None
        # The codecs take turns, so that a change of the machine's load
        # affects all of them alike.
        for turn in range(turns):
            out = subprocess.run(command, check=True, capture_output=True, text=True)
            if samples is None:
                samples = [open(sample_path, "rb").read()]
                if compiled is not None:
                    samples.append(unframe(compiled))
            # bench_proto prints one block per sample, in the order of `samples`.
            blocks = re.split(r"\n(?=\S[^\n]*: \d+ elements, )", out.stdout.strip())
            if len(blocks) != len(samples):
                print(out.stdout, file=sys.stderr)
                print("unexpected bench_proto output", file=sys.stderr)
                return 1
            for block, data in zip(blocks, samples):
                header = block.splitlines()[0]
                if turn == 0:
                    names.append(header)
                    figures[header] = {c: [] for c in CODECS}
                mb = len(data) / 1e6
                message = DataRoom.FromString(data)
                if message.SerializeToString() != data:
                    print("upb's encoding differs from ours", file=sys.stderr)
                    return 1
                decode = timed(rounds, lambda: DataRoom.FromString(data))
                # Nothing of the last decode is alive when the pages are handed back.
                fresh = timed(rounds, lambda: DataRoom.FromString(data), before=trim and (lambda: trim(0)))
                encode = timed(rounds, lambda: message.SerializeToString())
                for m in map(ROW.match, block.splitlines()):
                    if m:
                        x = [float(v) if v != "-" else 0.0 for v in m.groups()[1:]]
                        figures[header][m.group(1)].append(((x[0], x[1]), (x[2], x[3])))
                figures[header]["upb"].append(((mb / encode[0], mb / encode[1]), (mb / decode[0], mb / decode[1])))
                figures[header]["upb_fresh"].append(((0.0, 0.0), (mb / fresh[0], mb / fresh[1])))
    print(f"MB/s, best and median over {turns} turns of {rounds} rounds each (the codecs take turns; "
          f"upb is the protobuf package's {api_implementation.Type()} implementation)")
    for header in names:
        print(header)
        print(f"{'':<16} {'encode MB/s (min/median)':>24} {'decode MB/s (min/median)':>24}")
        table = {}
        for codec in CODECS:
            rows = figures[header][codec]
            enc = combine([r[0] for r in rows])
            dec = combine([r[1] for r in rows])
            table[codec] = enc + dec
            label = codec
            if codec == "upb_fresh" and trim is None:
                continue
            if codec in DECODE_ONLY:
                print(f"{label:<16} {'-':>12} {'-':>11} {dec[0]:12.0f} {dec[1]:11.0f}")
            elif codec == "kvl_table":
                print(f"{label:<16} {enc[0]:12.0f} {enc[1]:11.0f} {'-':>12} {'-':>11}")
            else:
                print(f"{label:<16} {enc[0]:12.0f} {enc[1]:11.0f} {dec[0]:12.0f} {dec[1]:11.0f}")
        ours, view, by_table, pb, pb_heap, upb, upb_fresh = (table[c] for c in CODECS)
        ratio = lambda a, b: f"{a[2] / b[2]:.2f} (min), {a[3] / b[3]:.2f} (median)"
        print(f"decode, kvl_proto / upb warm: {ratio(ours, upb)}; / upb on fresh pages: "
              + (ratio(ours, upb_fresh) if trim else "-")
              + f"; / libprotobuf arena: {ratio(ours, pb)}; / libprotobuf heap: {ratio(ours, pb_heap)}")
        print(f"decode viewing the input (the verify path) / upb warm: {ratio(view, upb)}")
        print(f"encode, kvl_proto / upb: {ours[0] / upb[0]:.2f}, {ours[1] / upb[1]:.2f}; "
              f"/ libprotobuf: {ours[0] / pb[0]:.2f}, {ours[1] / pb[1]:.2f}; "
              f"generated / table-driven encoder: {ours[0] / by_table[0]:.2f}, {ours[1] / by_table[1]:.2f} "
              "(above 1: ours is faster)")
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

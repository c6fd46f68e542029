#!/usr/bin/env python3
"""Runs bench_json and times Python's json on the same document.

Besides its generated document, bench_json reads a v16 data science room of
`--nodes` nodes (10,000 by default), made by the room compile benchmark's
generator, as the room compile reads it.

Usage: bench/json/run.py [path/to/bench_json] [--size MB] [--rounds N] [--nodes N]
"""
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from bench_data_science import room_text  # noqa: E402


def best_of(rounds, fn):
    """Best time of `rounds` calls, the collector off during each."""
    best = float("inf")
    for _ in range(rounds):
        gc.disable()
        try:
            t0 = time.perf_counter()
            result = fn()
            best = min(best, time.perf_counter() - t0)
        finally:
            gc.enable()
    return best, result


def main():
    args = sys.argv[1:]
    binary = "build-json/bench/json/bench_json"
    size = "20"
    rounds = "5"
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    if "--size" in args:
        size = args[args.index("--size") + 1]
    if "--rounds" in args:
        rounds = args[args.index("--rounds") + 1]
    nodes = int(args[args.index("--nodes") + 1]) if "--nodes" in args else 10000
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "generated.json")
        room = os.path.join(tmp, "room.json")
        with open(room, "w", encoding="utf-8") as f:
            f.write(room_text(nodes))
        out = subprocess.run([binary, "--size", size, "--rounds", rounds, "--out", path, "--room", room],
                             check=True, capture_output=True, text=True)
        with open(path, "rb") as f:
            data = f.read()
    text = data.decode("utf-8")
    mb = len(data) / 1e6
    t_loads, obj = best_of(int(rounds), lambda: json.loads(text))
    t_dumps, _ = best_of(int(rounds), lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False))
    print(out.stdout, end="")
    print(f"python json.loads   {mb / t_loads:10.1f} MB/s")
    print(f"python json.dumps   {mb / t_dumps:10.1f} MB/s")


if __name__ == "__main__":
    main()

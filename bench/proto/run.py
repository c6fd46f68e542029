#!/usr/bin/env python3
"""Runs bench_proto and, on the same encoded room, the decoder and encoder of
the PyPI protobuf package (upb's, behind its Python messages).

The message classes are built at run time from a descriptor set that protoc
writes for proto/*.proto, so no generated Python code is kept. A decode of a
large message with upb is one C call that builds the whole tree in upb's
arena, so its time is upb's decode time plus one Python call; the collector
is off during every timed call.

Usage: bench/proto/run.py [path/to/bench_proto] [--rounds N]
"""
import gc
import os
import subprocess
import sys
import tempfile
import time

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
from google.protobuf.internal import api_implementation

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def timed(rounds, fn):
    times = []
    for _ in range(rounds):
        gc.disable()
        try:
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
        finally:
            gc.enable()
    times.sort()
    return times[0], times[len(times) // 2]


def data_room_class(tmp):
    descriptors = os.path.join(tmp, "schema.pb")
    protos = sorted(f for f in os.listdir(os.path.join(ROOT, "proto")) if f.endswith(".proto"))
    subprocess.run(["protoc", "-I", os.path.join(ROOT, "proto"), "--include_imports",
                    "--descriptor_set_out", descriptors, *protos], check=True)
    files = descriptor_pb2.FileDescriptorSet.FromString(open(descriptors, "rb").read())
    pool = descriptor_pool.DescriptorPool()
    for f in files.file:
        pool.Add(f)
    return message_factory.GetMessageClass(pool.FindMessageTypeByName("data_room.DataRoom"))


def main():
    args = sys.argv[1:]
    binary = "build-bench/bench/proto/bench_proto"
    rounds = 30
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    if "--rounds" in args:
        rounds = int(args[args.index("--rounds") + 1])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "room.pb")
        out = subprocess.run([binary, str(rounds), "--out", path], check=True, capture_output=True, text=True)
        data = open(path, "rb").read()
        DataRoom = data_room_class(tmp)
    mb = len(data) / 1e6
    message = DataRoom.FromString(data)
    if message.SerializeToString() != data:
        print("upb's encoding differs from ours", file=sys.stderr)
        return 1
    decode = timed(rounds, lambda: DataRoom.FromString(data))
    encode = timed(rounds, lambda: message.SerializeToString())
    print(out.stdout, end="")
    print(f"{'upb (' + api_implementation.Type() + ')':<12} {mb / encode[0]:12.0f} {mb / encode[1]:11.0f} "
          f"{mb / decode[0]:12.0f} {mb / decode[1]:11.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

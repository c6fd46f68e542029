"""What the room compile benchmarks share: the protobuf runtime's DataRoom
class (built at run time from proto/*.proto, so no generated Python code is
kept), the room out of its length-delimited frame, and the timing of a call.
"""
import pathlib
import statistics
import subprocess
import tempfile
import time

PROTO_DIR = pathlib.Path(__file__).resolve().parents[2] / "proto"


def data_room_class():
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

    with tempfile.TemporaryDirectory() as directory:
        out = pathlib.Path(directory) / "messages.desc"
        sources = sorted(p.name for p in PROTO_DIR.glob("*.proto"))
        subprocess.run(["protoc", f"--proto_path={PROTO_DIR}", "--include_imports",
                        f"--descriptor_set_out={out}", *sources], check=True)
        files = descriptor_pb2.FileDescriptorSet.FromString(out.read_bytes())
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    return message_factory.GetMessageClass(pool.FindMessageTypeByName("data_room.DataRoom"))


def unframe(data):
    """The message bytes after the varint length in front of them."""
    position = 0
    while data[position] & 0x80:
        position += 1
    return data[position + 1:]


def best(function, rounds, repeat):
    """(min, median) over `repeat` runs of the mean time of `rounds` calls."""
    return best_over(lambda _: function(), [None], rounds, repeat)


def best_over(function, items, rounds, repeat):
    """As best, calling function on the items in turn."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for i in range(rounds):
            function(items[i % len(items)])
        times.append((time.perf_counter() - start) / rounds)
    return min(times), statistics.median(times)

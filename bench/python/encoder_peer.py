"""What the room compile benchmarks share: the protobuf runtime's DataRoom
class (built at run time from proto/*.proto, so no generated Python code is
kept), the room out of its length-delimited frame, and the timing of a call
with the collector off.
"""
import gc
import pathlib
import statistics
import sys
import time

# The tests build the message classes from proto/*.proto; so do the benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))
from compiled_rooms import message_classes  # noqa: E402


def data_room_class():
    return message_classes()["data_room.DataRoom"]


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
    """As best, calling function on the items in turn. CPython's cyclic
    collector is off in every timed loop (a collection between runs), so
    that no call is charged for collecting another's objects."""
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            for i in range(rounds):
                function(items[i % len(items)])
            times.append((time.perf_counter() - start) / rounds)
        finally:
            gc.enable()
    return min(times), statistics.median(times)

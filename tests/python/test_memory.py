"""Calls keep nothing of their arguments: after two compiles of a room of
each media family and of a data lab whose enclave specification ids are
large, the process's resident memory is back to where it was before them.
Measured in a fresh process, with freed heap memory handed back first."""
import ctypes
import json
import subprocess
import sys
import textwrap

import pytest

PROGRAM = textwrap.dedent("""
    import ctypes, json, os, sys
    from velmora_vud_compiler import _kvl_py as kvl

    libc = ctypes.CDLL("libc.so.6")

    def resident_mib():
        libc.malloc_trim(0)
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20

    calls = json.loads(sys.stdin.read())
    for name, small, _ in calls:  # every code path used once before measuring
        getattr(kvl, name)(small)
    before = resident_mib()
    grown = {}
    for name, _, large in calls:
        getattr(kvl, name)(large)
        getattr(kvl, name)(large)
        grown[name] = round(resident_mib() - before, 1)
    print(json.dumps(grown))
""")
ID = "x" * (1 << 20)
TOLERANCE_MIB = 16


def _asan_in_process():
    return hasattr(ctypes.CDLL(None), "__asan_init")


def rooms():
    """(function, room with small ids, the same room with 1 MiB ids)."""
    import ab_compile
    import data_labs
    import lm_rooms
    import mi_compile

    def with_ids(room, specs):
        large = json.loads(json.dumps(room))
        for spec in specs(large):
            spec["id"] = ID + spec["id"]
        return json.dumps(room), json.dumps(large)

    mi = mi_compile.features_room("v5", ["ENABLE_LOOKALIKE", "ENABLE_INSIGHTS", "ENABLE_DEBUG_MODE"])
    ab = ab_compile.stored_room("v7", ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_DEBUG_MODE"])
    lm = json.loads(lm_rooms.stored(["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"], "v3"))
    lab = data_labs.data_lab(15, provides=data_labs.OPTIONAL_DATASETS)

    def both(compute):
        return [compute["driverEnclaveSpecification"], compute["pythonEnclaveSpecification"]]

    return [
        ("compile_media_insights_vud_serialized", *with_ids(mi, lambda r: both(r["v0"]["compute"]["v5"]))),
        ("compile_ab_media_vud_serialized", *with_ids(ab, lambda r: both(next(iter(r["v0"]["compute"].values()))))),
        ("compile_lookalike_media_data_room_serialized", *with_ids(lm, lambda r: both(r["v3"]["compute"]["v3"]))),
        ("compile_data_lab_serialized", *with_ids(lab, lambda r: both(r["v0"]["compute"]["v15"]))),
    ]


@pytest.mark.skipif(_asan_in_process(), reason="the sanitizer's allocator keeps freed memory")
def test_calls_with_large_arguments_leave_no_memory_behind(kvl):
    done = subprocess.run([sys.executable, "-c", PROGRAM], input=json.dumps(rooms()), capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    grown = json.loads(done.stdout)
    assert set(grown) == {name for name, _, _ in rooms()}
    assert all(value < TOLERANCE_MIB for value in grown.values()), grown

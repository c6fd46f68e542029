"""Timing of the data science functions of the compiler module.

Compiles generated rooms of versions 16, 9 and 11 (the rooms of version 9,
whose table leaves cannot drop invalid rows, keep them) of 1,000, 10,000 and
100,000 nodes of mixed kinds and compares, per version, in the same run, the time per node, the minor page
faults per compile, the time of verify, and three readers of the same text:
json.loads, orjson.loads and a fully typed msgspec decode (its types derived
from the document). Every compile's time includes reading the output's
data_room, the bytes a caller wants (the compile writes them once, into the
bytes object data_room hands out; a read of its own is timed apart).
CPython's cyclic collector is off during every timed call, so that no
reader is charged for collections. Then compiles a chain of 1,000 commits
through the returned compile context (the commit's bytes read in each
compile's time, the collector off through the chain). --peak gives the
peak memory of one compile in a fresh process instead.

orjson and msgspec are benchmark dependencies only (bench/requirements.txt).

Run with the package on the path, for example
    PYTHONPATH=build/python python3 bench/python/bench_data_science.py
"""
import argparse
import gc
import hashlib
import json
import pathlib
import resource
import subprocess
import sys
import tempfile
import time
import typing

import msgspec
import orjson

from velmora_vud_compiler import _kvl_py as kvl

ATTESTATION = ("ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwci"
               "EeMTpRP15TtGh1JqZgBcj/Nik81sY+5nPm+gqQ==")
SPECS = [{"id": spec_id, "attestationProtoBase64": ATTESTATION, "workerProtocol": protocol}
         for spec_id, protocol in (("static", 1), ("sql", 3), ("python", 2), ("container", 4))]
ROOM_ID = bytes(range(32))


def computation(kind, body):
    return {"computation": {"kind": {kind: body}}}


def logs(**fields):
    return dict(fields, enableLogsOnError=True, enableLogsOnSuccess=False)


def table_leaf(columns, drop=True):
    return {"leaf": {"isRequired": True, "kind": {"table": {
        "columns": [{"name": f"c{i}", "dataFormat": {"isNullable": i % 2 == 1, "dataType": "string"},
                     "validation": {"name": f"c{i}", "formatType": "EMAIL" if i == 0 else "STRING",
                                    "allowNull": i % 2 == 1}} for i in range(columns)],
        "validationNode": {"staticContentSpecificationId": "static", "pythonSpecificationId": "python",
                           "validation": {"allowEmpty": False, "uniqueness": {"uniqueKeys": [{"columns": [0]}]}},
                           "dropInvalidRows": drop}}}}}


def script(t, r):
    return computation("scripting", logs(
        staticContentSpecificationId="static", scriptingSpecificationId="container",
        scriptingLanguage={"python": {"customVirtualEnvironmentId": None}}, output="/output",
        mainScript={"name": "main.py", "content": "import pandas as pd\nprint(pd.read_csv('/input/t/dataset.csv'))\n"},
        additionalScripts=[{"name": "util.py", "content": "X = 1\n"}], dependencies=[t, r]))


# One group of nodes: a table leaf and a raw leaf, then computations on them.
KINDS = [
    lambda t, r: table_leaf(4),
    lambda t, r: {"leaf": {"isRequired": False, "kind": {"raw": {}}}},
    lambda t, r: computation("sql", {"specificationId": "sql", "statement": "SELECT c0, COUNT(*) FROM a GROUP BY c0",
                                     "privacyFilter": {"minimumRowsCount": 10},
                                     "dependencies": [{"tableName": "a", "nodeId": t}]}),
    lambda t, r: computation("sqlite", logs(staticContentSpecificationId="static", sqliteSpecificationId="container",
                                            statement="SELECT * FROM a JOIN b",
                                            dependencies=[{"tableName": "a", "nodeId": t},
                                                          {"tableName": "b", "nodeId": r}])),
    script,
    lambda t, r: computation("match", logs(staticContentSpecificationId="static", specificationId="container",
                                           output="/output", dependencies=[t, r],
                                           config='{"query":{"==":[{"var":"0.c0"},{"var":"1.c0"}]}}')),
    lambda t, r: computation("syntheticData", logs(
        staticContentSpecificationId="static", synthSpecificationId="container",
        columns=[{"index": 0, "name": "c0", "shouldMaskColumn": True,
                  "dataFormat": {"isNullable": False, "dataType": "string"}, "maskType": "email"}],
        dependency=t, outputOriginalDataStatistics=False, epsilon=1.0)),
    lambda t, r: computation("preview", {"dependency": t, "quotaBytes": 1 << 20}),
    lambda t, r: computation("exportConnector", {
        "kind": {"aws": {"objectKey": "out.csv", "bucket": "b", "region": "eu-1"}},
        "credentialsDependency": {"user": r}, "specificationId": "sql",
        "dependency": {"name": t, "exportType": {"zipSingleFile": "f.csv"}}}),
    lambda t, r: computation("importConnector", {
        "kind": {"aws": {"objectKey": "k", "bucket": "b", "region": "eu-1"}},
        "credentialsDependency": r, "specificationId": "sql"}),
    lambda t, r: computation("datasetSink", {
        "input": {"dependency": t, "datasetName": "n", "inputDataType": {"raw": []}},
        "encryptionKeyDependency": {"dependency": r, "isKeyHexEncoded": True},
        "specificationId": "sql", "datasetImportId": None}),
    lambda t, r: computation("s3Sink", {"specificationId": "sql", "endpoint": "https://s3.example.test",
                                        "region": "eu-1", "credentialsDependencyId": r, "uploadDependencyId": t,
                                        "s3Provider": "Aws"}),
    lambda t, r: computation("environment", {"kind": {"python": {
        "staticContentSpecificationId": "static", "scriptingSpecificationId": "container",
        "requirementsTxtContent": "pandas==2.2.2\nnumpy==2.0.0\n"}}}),
]


def configuration(nodes, participants):
    return {"id": "bench-room", "title": "Benchmark", "description": "Generated room", "participants": participants,
            "nodes": nodes, "enableDevelopment": True,
            "enclaveRootCertificatePem": "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n",
            "enclaveSpecifications": SPECS, "vudSecretIdBase64": "c2VjcmV0",
            "enableServersideWasmValidation": True, "enableTestDatasets": False, "enablePostWorker": False,
            "enableSqliteWorker": True, "enableSafePythonWorkerStacktrace": True,
            "enableAllowEmptyFilesInValidation": False, "enableAirlock": True, "enableForceSparkValidation": False}


# Versions whose table leaves cannot drop invalid rows.
NO_DROPPING = {"v9", "v10"}


def room_text(count, version="v16"):
    """A static room of `count` nodes cycling through the kinds; one data
    owner per group and one analyst per ten computations."""
    nodes, participants, analyst = [], [], []
    for i in range(count):
        group, kind = divmod(i, len(KINDS))
        t, r = f"g{group}_t", f"g{group}_r"
        node_id = t if kind == 0 else r if kind == 1 else f"g{group}_n{kind}"
        body = table_leaf(4, drop=False) if kind == 0 and version in NO_DROPPING else KINDS[kind](t, r)
        nodes.append({"id": node_id, "name": f"Node {i}", "kind": body})
        if kind == 1:
            participants.append({"user": f"owner{group}@example.test",
                                 "permissions": [{"dataOwner": {"nodeId": t}}, {"dataOwner": {"nodeId": r}}]})
        elif kind > 1:
            analyst.append({"analyst": {"nodeId": node_id}})
            if len(analyst) == 10:
                participants.append({"user": f"analyst{len(participants)}@example.test", "permissions": analyst})
                analyst = []
    participants.append({"user": "manager@example.test", "permissions": [{"manager": {}}] + analyst})
    return json.dumps({version: {"static": configuration(nodes, participants)}})


def msgspec_type(values, name="Doc"):
    """A msgspec type that decodes every value of `values` (samples of one
    place in a document) into typed objects: objects become Structs whose
    fields are the union of the keys seen, each optional."""
    kinds = {type(v) for v in values}
    types = []
    if dict in kinds:
        objects = [v for v in values if isinstance(v, dict)]
        keys = {}
        for o in objects:
            for key, item in o.items():
                keys.setdefault(key, []).append(item)
        fields = [(f"f{i}", typing.Optional[msgspec_type(items, f"{name}_{i}")],
                   msgspec.field(default=None, name=key)) for i, (key, items) in enumerate(keys.items())]
        types.append(msgspec.defstruct(name, fields, forbid_unknown_fields=True))
    if list in kinds:
        types.append(list[msgspec_type([x for v in values if isinstance(v, list) for x in v], name + "_item")])
    for scalar in (bool, int, float, str):
        if scalar in kinds:
            types.append(scalar)
    if float in kinds and int in kinds:
        types.remove(int)
    if not types:
        return typing.Any
    return types[0] if len(types) == 1 else typing.Union[tuple(types)]


def timed_rounds(calls, rounds):
    """Min and median time of each call over the rounds, the calls taking
    turns in each round so that all see the same load of the machine; the
    collector is off during every timed call. Also the fewest minor page
    faults any round of each call took."""
    times = [[] for _ in calls]
    faults = [float("inf")] * len(calls)
    gc.collect()
    for _ in range(rounds):
        for i, call in enumerate(calls):
            gc.disable()
            try:
                before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                start = time.perf_counter()
                result = call()
                elapsed = time.perf_counter() - start
                faults[i] = min(faults[i], resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
            finally:
                gc.enable()
            times[i].append(elapsed)
            del result
        gc.collect()
    stats = []
    for ts in times:
        ts.sort()
        stats.append((ts[0], ts[len(ts) // 2]))
    return stats, faults


def bench_rooms(sizes, repeat, version):
    print(f"{version} room compile: min / median of {repeat} rounds (more for small rooms), collector off in every timed call")
    print(f"{'nodes':>7} {'input KiB':>10} {'compile ms':>15} {'us/node':>8} {'faults':>7} {'verify ms':>15} "
          f"{'json.loads ms':>15} {'orjson ms':>15} {'msgspec ms':>15} {'.data_room ms':>15}")
    per_node = {}
    ratios = []
    for size in sizes:
        text = room_text(size, version)
        out = kvl.compile_data_science_data_room(text)
        high_level = out.high_level
        # The verify's own copy of the room, so that the output is again the
        # only holder of its bytes object, as it is for a caller's first read.
        data_room, commits = bytes(memoryview(out.data_room)), out.commits
        typed = msgspec.json.Decoder(msgspec_type([json.loads(text)]))
        # More rounds for small rooms, whose times are short and noisy.
        rounds = max(1, repeat * max(1, 10000 // (size * 5)))
        # The compile's time includes reading data_room, the bytes a caller wants.
        calls = [lambda: kvl.compile_data_science_data_room(text).data_room,
                 lambda: kvl.verify_data_room(data_room, commits, high_level),
                 lambda: json.loads(text), lambda: orjson.loads(text), lambda: typed.decode(text),
                 # The output keeps the bytes object its compile wrote and hands it
                 # out (the timed loop drops each result before the next read).
                 lambda: out.data_room]
        (compile_t, verify_t, loads_t, orjson_t, msgspec_t, read_t), faults = timed_rounds(calls, rounds)
        per_node[size] = compile_t[0] / size
        ratios.append((size, compile_t, verify_t, loads_t, orjson_t, msgspec_t))
        ms = lambda t: f"{t[0] * 1e3:7.2f}/{t[1] * 1e3:<7.2f}"
        print(f"{size:>7} {len(text) / 1024:>10.0f} {ms(compile_t)} {compile_t[0] / size * 1e6:>8.2f} "
              f"{faults[0]:>7} {ms(verify_t)} {ms(loads_t)} {ms(orjson_t)} {ms(msgspec_t)} {ms(read_t)}")
    print("compile time over each peer's (min, median); above 1 the peer is faster:")
    for size, compile_t, verify_t, *peers in ratios:
        parts = [f"{name} {compile_t[0] / t[0]:.2f}, {compile_t[1] / t[1]:.2f}"
                 for name, t in zip(("json.loads", "orjson.loads", "msgspec"), peers)]
        print(f"  {size:>7} nodes: compile / " + "; compile / ".join(parts) +
              f"; verify / compile {verify_t[0] / compile_t[0]:.2f}, {verify_t[1] / compile_t[1]:.2f}")
    if len(per_node) > 1:
        smallest, largest = min(per_node), max(per_node)
        print(f"per-node time at {largest:,} / at {smallest:,}: {per_node[largest] / per_node[smallest]:.2f} "
              "(target <= 1.25)")


# Who each commit of a chain names as analysts.
ANALYSTS = {
    "no analysts": lambda i: [],
    "one new analyst each": lambda i: [f"user{i}@example.test"],
    "two recurring analysts": lambda i: [f"analyst{i % 7}@example.test", "owner0@example.test"],
}


def bench_commits(count):
    base = json.loads(room_text(len(KINDS)))
    room = {"v16": {"interactive": {"initialConfiguration": base["v16"]["static"], "commits": [],
                                    "enableAutomergeFeature": True}}}
    print(f"commit chains of {count}: mean time of compile_data_science_commit and of reading the returned "
          "commit_context, per commit")
    for pattern, analysts in ANALYSTS.items():
        # Free the previous chain before timing the next one.
        out = context = None
        context = kvl.compile_data_science_data_room(json.dumps(room)).commit_context
        digests, compile_times, read_times = [], [], []
        gc.collect()
        gc.disable()  # the collector off through the timed chain
        for i in range(count):
            pin = hashlib.sha256(ROOM_ID + b"".join(digests)).digest()
            commit = {"v16": {"id": f"c{i}", "name": f"Commit {i}", "enclaveDataRoomId": ROOM_ID.hex(),
                              "historyPin": pin.hex(), "kind": {"addComputation": {
                                  "node": {"id": f"q{i}", "name": f"Query {i}", "kind": KINDS[2]("g0_t", "g0_r")},
                                  "analysts": analysts(i), "enclaveSpecifications": []}}}}
            text = json.dumps(commit)
            start = time.perf_counter()
            out = kvl.compile_data_science_commit(text, context)
            body = out.commit
            middle = time.perf_counter()
            context = out.commit_context
            compile_times.append(middle - start)
            read_times.append(time.perf_counter() - middle)
            # Strip the length prefix: the pin covers the bare message.
            position = 0
            while body[position] & 0x80:
                position += 1
            digests.append(hashlib.sha256(body[position + 1:]).digest())
        gc.enable()
        print(f"  {pattern} (last commit {len(body)} bytes)")
        for upto in (100, count):
            window = slice(upto - 100, upto)
            mean_compile = sum(compile_times[window]) / 100
            mean_read = sum(read_times[window]) / 100
            print(f"    commits {upto - 99:>4}-{upto:<4}: compile {mean_compile * 1e6:9.1f} us, "
                  f"context read {mean_read * 1e6:9.1f} us")
        print(f"    whole chain {sum(compile_times) + sum(read_times):.2f} s; last hundred / first hundred "
              f"{sum(compile_times[-100:]) / sum(compile_times[:100]):.1f}x")


def peak_child(path, read):
    """In a process of its own: the growth of the peak resident memory over
    reading the room's text, for one compile, with the output's data_room
    read (the bytes a caller wants) or not."""
    def peak_kib():  # the kernel's high-water mark, current at every read (ru_maxrss lags)
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    text = pathlib.Path(path).read_text()
    gc.collect()
    before = peak_kib()
    out = kvl.compile_data_science_data_room(text)
    data_room = out.data_room if read else None
    print((peak_kib() - before) // 1024, len(data_room) if read else 0)


def bench_peak(sizes, version):
    """The peak memory of one compile in a fresh process, without and with
    reading data_room."""
    print(f"{version} peak resident memory of one compile in a fresh process, over the read input text:")
    with tempfile.TemporaryDirectory() as folder:
        for size in sizes:
            path = pathlib.Path(folder) / "room.json"
            path.write_text(room_text(size, version))
            grown = []
            for read in (False, True):
                done = subprocess.run([sys.executable, __file__, "--peak-child", str(path), str(int(read))],
                                      capture_output=True, text=True, check=True)
                grown.append(done.stdout.split())
            print(f"  {size:>7} nodes: compile +{grown[0][0]} MiB; compile and data_room read +{grown[1][0]} MiB "
                  f"(data room {int(grown[1][1]) / 2**20:.1f} MiB)")


def main(argv):
    if argv[:1] == ["--peak-child"]:
        return peak_child(argv[1], argv[2] == "1")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=[1000, 10000, 100000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--commits", type=int, default=1000)
    parser.add_argument("--versions", nargs="*", default=["v16", "v9", "v11"])
    parser.add_argument("--peak", action="store_true",
                        help="only the peak memory of one compile of each size, in fresh processes")
    args = parser.parse_args(argv)
    if args.peak:
        for version in args.versions:
            bench_peak(args.sizes, version)
        return
    for version in args.versions:
        bench_rooms(args.sizes, args.repeat, version)
    if args.commits >= 100:
        bench_commits(args.commits)


if __name__ == "__main__":
    main(sys.argv[1:])

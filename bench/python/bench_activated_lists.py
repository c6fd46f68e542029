"""The user lists of activated lookalike audiences on the lookalike rooms'
pandas path (`create_activated_audiences` of the lookalike media worker
package), on a generated file of scored users as their scoring writes it
(one audience type after another, in batches), against the same step of
another tree of the worker package (a checkout of an earlier build).

    python3 bench/python/bench_activated_lists.py --users 1000000 --against /path/to/old/resources/worker_packages
    python3 bench/python/bench_activated_lists.py --users 4000000 --audiences 3 --reach 10 30 --turns 3 --against ...

Each run is a process of its own, the trees taking turns; each prints its
time, the peak resident memory above the process's memory once the
libraries are imported, and the size of every list. The lists of both
trees must be the same, file for file. The scores are drawn to four
decimals, so that the cuts fall among ties.
"""
import argparse
import hashlib
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

RELEASE = "releases/lookalike_media_v3/release.py"


def generate(root, users, audiences, reaches):
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    rng = np.random.default_rng(7)
    scored = root / "scored"
    scored.mkdir()
    schema = pa.schema([("user_id", pa.string()), ("audience_type", pa.string()), ("score", pa.float64())])
    step = 200_000
    with pq.ParquetWriter(scored / "scored_users.parquet", schema) as writer:
        for number in range(audiences):
            order = rng.permutation(users)
            for start in range(0, users, step):
                ids = np.char.add("u", order[start:start + step].astype(str))
                writer.write_table(pa.table({"user_id": ids, "audience_type": [f"audience_{number}"] * len(ids),
                                             "score": rng.beta(2, 5, len(ids)).round(4)}, schema=schema))
    (root / "activated_audiences.json").write_text(json.dumps({"activated_audiences": [
        {"audience_type": f"audience_{number}", "reach": reach, "is_published": True}
        for number in range(audiences) for reach in reaches]}))


def package(root, tree, name):
    """The package "zv_media_vud" of the tree, as the room's archive holds it."""
    target = root / name
    shutil.copytree(pathlib.Path(tree) / "zv_media_vud", target / "zv_media_vud")
    shutil.copy(pathlib.Path(tree) / RELEASE, target / "zv_media_vud")
    return target


def run_once(args):
    """The step in this process, with the package of --package."""
    from bench_lookalike_worker import peak_mib

    root = pathlib.Path(args.root)
    sys.path.insert(0, args.package)
    import numpy  # noqa: F401 - the libraries every step imports count as the base
    import pandas  # noqa: F401
    import pyarrow.parquet  # noqa: F401

    import zv_media_vud.families.lookalike_media as zv

    zv.init_from_config({"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": []}, "enableDebugMode": False})
    out = pathlib.Path(args.out)
    out.mkdir()
    base = peak_mib()
    start = time.perf_counter()
    zv.create_activated_audiences(output_dir=str(out), scored_users_dir=str(root / "scored"),
                                  activated_audiences_path=str(root / "activated_audiences.json"),
                                  config_output_path=str(out / "activated_audience_users.json"))
    seconds = time.perf_counter() - start
    created = json.loads((out / "activated_audience_users.json").read_text())["activated_audiences"]
    digest = hashlib.sha256(b"".join((out / entry["users_file"]).read_bytes() for entry in created)).hexdigest()
    print(json.dumps({"seconds": seconds, "above_mib": peak_mib() - base, "sizes": [e["size"] for e in created],
                      "digest": digest}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1_000_000, help="scored users of each audience")
    parser.add_argument("--audiences", type=int, default=1)
    parser.add_argument("--reach", type=int, nargs="+", default=[10])
    parser.add_argument("--turns", type=int, default=2)
    parser.add_argument("--against", help="the worker_packages folder of another tree")
    parser.add_argument("--root", help=argparse.SUPPRESS)
    parser.add_argument("--package", help=argparse.SUPPRESS)
    parser.add_argument("--out", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.package:
        return run_once(args)
    trees = {"this tree": HERE.parent.parent / "resources" / "worker_packages"}
    if args.against:
        trees["against"] = pathlib.Path(args.against)
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        start = time.perf_counter()
        generate(root, args.users, args.audiences, args.reach)
        print(f"{args.audiences} x {args.users} scored users generated in {time.perf_counter() - start:.1f} s",
              flush=True)
        packages = {name: package(root, tree, f"package-{number}") for number, (name, tree) in enumerate(trees.items())}
        digests = set()
        for turn in range(args.turns):
            for name, path in packages.items():
                out = root / f"out-{turn}-{path.name}"
                done = subprocess.run([sys.executable, __file__, "--root", str(root), "--package", str(path),
                                       "--out", str(out)], check=True, stdout=subprocess.PIPE, text=True)
                figures = json.loads(done.stdout.strip().splitlines()[-1])
                digests.add(figures["digest"])
                print(f"turn {turn + 1} {name:<10} {figures['seconds']:7.2f} s  +{figures['above_mib']:.0f} MiB  "
                      f"lists {figures['sizes']}", flush=True)
                shutil.rmtree(out)
        if len(digests) != 1:
            sys.exit("the trees wrote different lists")


if __name__ == "__main__":
    main()

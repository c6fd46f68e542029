"""Time and peak memory of the lookalike media worker package (pandas and
SQLite, no Spark session) on generated tables: ingestion, relevant users,
overlap, insights, training data, lookalike scoring, the activated
audiences and the audience sizes of USERS publisher users (1,000,000 by
default).

The advertiser's audience holds a share of the publisher's users (through
their matching ids) plus ids the publisher does not have; the users of the
audience, and as many others, carry a planted segment and embedding
signal. Every entry point runs in a process of its own, as the enclave runs
the nodes; the run prints per step its time, the peak resident memory of
its process and that peak above the process's memory once the libraries
are imported, then the scores of the users with and without the signal.

Run from the repository, for example
    python3 bench/python/bench_lookalike_worker.py --users 1000000
    python3 bench/python/bench_lookalike_worker.py --users 2000 --width 65536
(at 1M users and more, as a heavy run: flock /tmp/heavy-run.lock python3 ...)
"""
import argparse
import concurrent.futures
import json
import math
import multiprocessing
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

from worker_tables import package_dir, planted_tables, write_csv

STEPS = ["ingest_audiences", "ingest_matching", "ingest_segments", "ingest_embeddings", "compute_relevant_users",
         "compute_overlap_basic", "prepare_advertiser_data", "compute_data_insights", "prepare_training_data",
         "score_users", "create_activated_audiences", "compute_audience_sizes"]


def generate(root, users, audience_share, segments_per_user, dims):
    import numpy as np

    tables, ids, in_audience, signal = planted_tables(users, audience_share, segments_per_user, dims)
    for name in ("matching", "segments", "embeddings"):
        write_csv(tables[name], root / name)
    write_csv(tables["audiences"], root / "audiences.csv")
    np.savez(root / "users.npz", ids=ids, signal=signal)
    return len(ids), int(in_audience.sum())


def step_calls(zv, tmp):
    """{step: the call of the entry point} on the tables below tmp."""
    data = tmp / "data"
    out = {name: tmp / name for name in ("ingest", "relevant", "overlap", "insights", "training", "scored",
                                         "created", "sizes")}
    for directory in out.values():
        directory.mkdir(exist_ok=True)

    def db(node, name):
        return str(out[node] / name)

    activated = tmp / "activated_audiences.json"
    return {
        "ingest_audiences": lambda: zv.ingest_audiences(output_dir=str(out["ingest"]),
                                                        csv_path=str(data / "audiences.csv")),
        "ingest_matching": lambda: zv.ingest_matching(output_dir=str(out["ingest"]),
                                                      audiences_db_path=db("ingest", "audiences.db"),
                                                      matching_csv_path=str(data / "matching")),
        "ingest_segments": lambda: zv.ingest_segments(output_dir=str(out["ingest"]), csv_path=str(data / "segments")),
        "ingest_embeddings": lambda: zv.ingest_embeddings(output_dir=str(out["ingest"]),
                                                          csv_path=str(data / "embeddings")),
        "compute_relevant_users": lambda: zv.compute_relevant_users(
            output_path=db("relevant", "relevant_users.db"), segments_path=db("ingest", "segments.db"),
            embeddings_path=db("ingest", "embeddings.db")),
        "compute_overlap_basic": lambda: zv.compute_overlap_basic(
            output_dir=str(out["overlap"]), overlap_db_path=db("overlap", "overlap.db"),
            relevant_users_path=db("relevant", "relevant_users.db"), audiences_path=db("ingest", "audiences.db"),
            matching_path=db("ingest", "matching.db")),
        "prepare_advertiser_data": lambda: zv.prepare_advertiser_data(
            db_path=db("insights", "db.db"), audiences_path=db("ingest", "audiences.db"),
            matching_path=db("ingest", "matching.db")),
        "compute_data_insights": lambda: zv.compute_data_insights(
            db_path=db("insights", "db.db"), output_dir=str(out["insights"]), segments_path=db("ingest", "segments.db"),
            relevant_users_path=db("relevant", "relevant_users.db"), demographics_path=None, round_floats_to=3,
            min_postmatch_postround_segment_size=100, min_overlap_size_in_statistics=150, drop_na_segments=True,
            store_results_as_csv=False, **count_handling(zv)),
        "prepare_training_data": lambda: zv.prepare_training_data(
            db_path=db("training", "db.db"), output_dir=str(out["training"]), demographics_path=None,
            embeddings_path=db("ingest", "embeddings.db"), segments_path=db("ingest", "segments.db"),
            matching_path=db("ingest", "matching.db"), relevant_users_path=db("relevant", "relevant_users.db"),
            overlap_path=db("overlap", "overlap.db")),
        "score_users": lambda: zv.score_users(
            output_dir=str(out["scored"]), training_data_dir=str(out["training"]), pre_scope_merge_evaluations=[],
            post_scope_merge_evaluations=["ROC_CURVE"]),
        "create_activated_audiences": lambda: zv.create_activated_audiences(
            output_dir=str(out["created"]), scored_users_dir=str(out["scored"]),
            activated_audiences_path=str(activated),
            config_output_path=str(out["created"] / "activated_audience_users.json")),
        "compute_audience_sizes": lambda: zv.compute_audience_sizes(
            scored_users_dir=str(out["scored"]), output_dir=str(out["sizes"])),
    }


def count_handling(zv):
    from zv_media_vud import releases

    return {"round_counts_to": 100} if releases.current("lookalike_media").count_handling == "round" else \
        {"add_noise": True}


def peak_mib():
    """The peak resident memory of this process (its own, not that of the
    process it was started from, which ru_maxrss would carry over)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_step(tmp, step):
    """One entry point in this process; prints its time and memory as JSON."""
    sys.path.insert(0, str(tmp / "package"))
    import numpy  # noqa: F401 - the libraries every step imports count as the base
    import pandas  # noqa: F401
    import pyarrow.parquet  # noqa: F401

    import zv_media_vud.families.lookalike_media as zv

    zv.init_from_config({"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]},
                         "enableDebugMode": False})
    call = step_calls(zv, tmp)[step]
    base = peak_mib()
    start = time.perf_counter()
    call()
    print(json.dumps({"seconds": time.perf_counter() - start, "peak_mib": peak_mib(), "base_mib": base}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1_000_000)
    parser.add_argument("--audience-share", type=float, default=0.05)
    parser.add_argument("--segments-per-user", type=int, default=5)
    parser.add_argument("--width", "--dims", dest="dims", type=int, default=8,
                        help="embedding values a row (a data lab states up to 65,536)")
    parser.add_argument("--version", choices=["v2", "v3"], default="v3")
    parser.add_argument("--step", help=argparse.SUPPRESS)
    parser.add_argument("--root", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.step:
        run_step(pathlib.Path(args.root), args.step)
        return
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        package_dir(tmp / "package", f"worker_packages/releases/lookalike_media_{args.version}/release.py")
        data = tmp / "data"
        data.mkdir()
        start = time.perf_counter()
        # Generated in a process of its own: the tables leave no memory behind here.
        with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
            users, in_audience = pool.submit(generate, data, args.users, args.audience_share,
                                             args.segments_per_user, args.dims).result()
        print(f"generated {users} users ({in_audience} in the audience) in {time.perf_counter() - start:.1f} s")
        (tmp / "activated_audiences.json").write_text(json.dumps({
            "advertiser_manifest_hash": None,
            "activated_audiences": [{"audience_type": "shoppers", "reach": 10, "is_published": True}]}))
        print(f"{'step':<28} {'seconds':>8} {'peak MiB':>9} {'+MiB':>7}")
        for step in STEPS:
            done = subprocess.run([sys.executable, __file__, "--step", step, "--root", str(tmp)], check=True,
                                  stdout=subprocess.PIPE, text=True)
            figures = json.loads(done.stdout.strip().splitlines()[-1])
            print(f"{step:<28} {figures['seconds']:8.1f} {figures['peak_mib']:9.0f} "
                  f"{figures['peak_mib'] - figures['base_mib']:7.0f}", flush=True)
        report(tmp)


def report(tmp):
    import numpy as np
    import pandas as pd

    stored = np.load(tmp / "data" / "users.npz")
    signal = pd.Series(stored["signal"], index=stored["ids"])
    overlap = json.loads((tmp / "overlap" / "overlap.json").read_text())["audiences"]
    print("overlap:", overlap)
    evaluation = json.loads((tmp / "scored" / "model_evaluation.json").read_text())["evaluations"]
    print("evaluation:", [(e["model_type"], e["post_scope_merge"]["ROC_CURVE"]["auc"]) for e in evaluation])
    scored = pd.read_parquet(tmp / "scored" / "scored_users.parquet").set_index("user_id").score
    flags = signal[scored.index]
    print(f"scored {len(scored)} users; mean score with the signal {scored[flags].mean():.3f}, "
          f"without {scored[~flags].mean():.3f}")
    created = json.loads((tmp / "created" / "activated_audience_users.json").read_text())["activated_audiences"]
    users = (tmp / "created" / created[0]["users_file"]).read_text().split()
    assert len(users) == math.ceil(len(scored) * 0.1)
    print(f"activated audience (reach 10): {len(users)} users, {signal[users].mean():.1%} of them with the signal")


if __name__ == "__main__":
    main()

"""Timing of the lookalike media worker package (pandas and SQLite, no Spark
session) on generated tables: ingestion, relevant users, overlap, training
data, lookalike scoring, the activated audiences and the audience sizes of
USERS publisher users (1,000,000 by default).

The advertiser's audience holds a share of the publisher's users (through
their matching ids) plus ids the publisher does not have; the users of the
audience, and as many others, carry a planted segment and embedding
signal. The run prints the time of each entry point and the scores of the
users with and without the signal.

Run from the repository, for example
    python3 bench/python/bench_lookalike_worker.py --users 1000000
"""
import argparse
import json
import math
import pathlib
import shutil
import sys
import tempfile
import time

import numpy as np
import pandas as pd

REPO = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = REPO / "resources"


def package_dir(target, version):
    """The package of a lookalike compute version: the shared tree with its
    version part."""
    shutil.copytree(RESOURCES / "worker_packages" / "zv_media_vud", target / "zv_media_vud")
    shutil.copy(RESOURCES / "worker_packages" / "versions" / f"lookalike_media_{version}" / "lookalike_version.py",
                target / "zv_media_vud")
    return target


def generate(root, users, audience_share, segments_per_user, dims, seed=1):
    rng = np.random.default_rng(seed)
    ids = np.char.add("u", np.arange(users).astype(str))
    in_audience = rng.random(users) < audience_share
    signal = in_audience | (rng.random(users) < audience_share)
    pd.DataFrame({"u": ids, "m": np.char.add("m", np.arange(users).astype(str))}).to_csv(
        root / "matching", header=False, index=False)
    segments = rng.integers(0, 100, size=(users, segments_per_user)).astype(str)
    frame = pd.DataFrame({"u": np.repeat(ids, segments_per_user), "s": np.char.add("s", segments.ravel())})
    planted = pd.DataFrame({"u": ids[signal], "s": "s_signal"})
    pd.concat([frame, planted]).to_csv(root / "segments", header=False, index=False)
    values = rng.normal(size=(users, dims)) + signal[:, None] * 0.8
    embeddings = pd.DataFrame(values.round(4))
    embeddings.insert(0, "scope", "web")
    embeddings.insert(0, "u", ids)
    embeddings.to_csv(root / "embeddings", header=False, index=False)
    matched = np.char.add("m", np.flatnonzero(in_audience).astype(str))
    unmatched = np.char.add("x", np.arange(len(matched) // 10).astype(str))
    pd.DataFrame({"matching_id": np.concatenate([matched, unmatched]), "audience_type": "shoppers"}).to_csv(
        root / "audiences.csv", header=False, index=False)
    return ids, in_audience, signal


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1_000_000)
    parser.add_argument("--audience-share", type=float, default=0.05)
    parser.add_argument("--segments-per-user", type=int, default=5)
    parser.add_argument("--dims", type=int, default=8)
    parser.add_argument("--version", choices=["v2", "v3"], default="v3")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        sys.path.insert(0, str(package_dir(tmp / "package", args.version)))
        import zv_media_vud as zv

        zv.init_from_config({"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]},
                             "enableDebugMode": False})
        data = tmp / "data"
        data.mkdir()
        start = time.perf_counter()
        ids, in_audience, signal = generate(data, args.users, args.audience_share, args.segments_per_user, args.dims)
        print(f"generated {args.users} users ({in_audience.sum()} in the audience) in {time.perf_counter() - start:.1f} s")
        out = {name: tmp / name for name in ("ingest", "relevant", "overlap", "training", "scored", "created",
                                             "sizes")}
        for directory in out.values():
            directory.mkdir()
        db = lambda node, name: str(out[node] / name)  # noqa: E731
        activated = tmp / "activated_audiences.json"
        activated.write_text(json.dumps({"advertiser_manifest_hash": None, "activated_audiences": [
            {"audience_type": "shoppers", "reach": 10, "is_published": True}]}))
        steps = [
            ("ingest_audiences, ingest_matching", lambda: zv.ingest_audiences(output_dir=str(out["ingest"]),
                                                            csv_path=str(data / "audiences.csv"))
             or zv.ingest_matching(output_dir=str(out["ingest"]), audiences_db_path=db("ingest", "audiences.db"),
                                   matching_csv_path=str(data / "matching"))),
            ("ingest_segments", lambda: zv.ingest_segments(output_dir=str(out["ingest"]),
                                                           csv_path=str(data / "segments"))),
            ("ingest_embeddings", lambda: zv.ingest_embeddings(output_dir=str(out["ingest"]),
                                                               csv_path=str(data / "embeddings"))),
            ("compute_relevant_users", lambda: zv.compute_relevant_users(
                output_path=db("relevant", "relevant_users.db"), segments_path=db("ingest", "segments.db"),
                embeddings_path=db("ingest", "embeddings.db"))),
            ("compute_overlap_basic", lambda: zv.compute_overlap_basic(
                output_dir=str(out["overlap"]), overlap_db_path=db("overlap", "overlap.db"),
                relevant_users_path=db("relevant", "relevant_users.db"), audiences_path=db("ingest", "audiences.db"),
                matching_path=db("ingest", "matching.db"))),
            ("prepare_training_data", lambda: zv.prepare_training_data(
                db_path=db("training", "db.db"), output_dir=str(out["training"]),
                demographics_path=None, embeddings_path=db("ingest", "embeddings.db"),
                segments_path=db("ingest", "segments.db"), matching_path=db("ingest", "matching.db"),
                relevant_users_path=db("relevant", "relevant_users.db"), overlap_path=db("overlap", "overlap.db"))),
            ("score_users (XGB, ROC curve)", lambda: zv.score_users(
                output_dir=str(out["scored"]), training_data_dir=str(out["training"]),
                pre_scope_merge_evaluations=[], post_scope_merge_evaluations=["ROC_CURVE"])),
            ("create_activated_audiences", lambda: zv.create_activated_audiences(
                output_dir=str(out["created"]), scored_users_dir=str(out["scored"]),
                activated_audiences_path=str(activated),
                config_output_path=str(out["created"] / "activated_audience_users.json"))),
            ("compute_audience_sizes", lambda: zv.compute_audience_sizes(
                scored_users_dir=str(out["scored"]), output_dir=str(out["sizes"]))),
        ]
        for name, step in steps:
            start = time.perf_counter()
            step()
            print(f"{name}: {time.perf_counter() - start:.1f} s")
        overlap = json.loads((out["overlap"] / "overlap.json").read_text())["audiences"]
        print("overlap:", overlap)
        evaluation = json.loads((out["scored"] / "model_evaluation.json").read_text())["evaluations"]
        print("evaluation:", [(e["model_type"], e["post_scope_merge"]["ROC_CURVE"]["auc"]) for e in evaluation])
        scored = pd.read_parquet(out["scored"] / "scored_users.parquet").set_index("user_id").score
        flags = pd.Series(signal, index=ids)[scored.index]
        print(f"scored {len(scored)} users; mean score with the signal {scored[flags].mean():.3f}, "
              f"without {scored[~flags].mean():.3f}")
        created = json.loads((out["created"] / "activated_audience_users.json").read_text())["activated_audiences"]
        users = (out["created"] / created[0]["users_file"]).read_text().split()
        assert len(users) == math.ceil(len(scored) * 0.1)
        print(f"activated audience (reach 10): {len(users)} users, "
              f"{pd.Series(signal, index=ids)[users].mean():.1%} of them with the signal")


if __name__ == "__main__":
    main()

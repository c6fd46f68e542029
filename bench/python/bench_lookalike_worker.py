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
import sys
import tempfile
import time

import pandas as pd

from worker_tables import package_dir, planted_tables, write_csv


def generate(root, users, audience_share, segments_per_user, dims):
    tables, ids, in_audience, signal = planted_tables(users, audience_share, segments_per_user, dims)
    for name in ("matching", "segments", "embeddings"):
        write_csv(tables[name], root / name)
    write_csv(tables["audiences"], root / "audiences.csv")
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
        sys.path.insert(0, str(package_dir(tmp / "package", f"worker_packages/releases/lookalike_media_{args.version}/release.py")))
        import zv_media_vud.families.lookalike_media as zv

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

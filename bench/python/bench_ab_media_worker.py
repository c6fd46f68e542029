"""Timing of the audience builder worker package on generated tables in a
local Spark session: overlap, relevant users, training data, the audience
user list of the seed audience, lookalike scoring and the lookalike
audience of USERS publisher users (1,000,000 by default).

The advertiser's audience holds a share of the publisher's users (through
their matching ids) plus ids the publisher does not have; the users of the
audience, and as many others, carry a planted segment and embedding
signal. The run prints the time of each entry point and the scores of the
users with and without the signal.

Run from the repository, for example
    python3 bench/python/bench_ab_media_worker.py --users 1000000
"""
import argparse
import json
import os
import pathlib
import sys
import tempfile
import time

import pandas as pd

from worker_tables import package_dir, planted_tables, write_csv


def generate(root, users, audience_share, segments_per_user, dims):
    """The validated tables (Parquet) and the raw embeddings file."""
    tables, ids, in_audience, signal = planted_tables(users, audience_share, segments_per_user, dims)
    tables["segments"] = tables["segments"].drop_duplicates()
    for name in ("matching", "segments", "audiences"):
        (root / name).mkdir()
        tables[name].to_parquet(root / name / "dataset.parquet")
    write_csv(tables["embeddings"], root / "embeddings.csv")
    return ids, in_audience, signal



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1_000_000)
    parser.add_argument("--audience-share", type=float, default=0.05)
    parser.add_argument("--segments-per-user", type=int, default=5)
    parser.add_argument("--dims", type=int, default=8)
    parser.add_argument("--cores", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        sys.path.insert(0, str(package_dir(tmp / "package", "worker_packages/releases/ab_media_v7/release.py")))
        os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
        from pyspark.sql import SparkSession

        import zv_media_vud.families.ab_media as zv

        data = tmp / "data"
        data.mkdir()
        start = time.perf_counter()
        ids, in_audience, signal = generate(data, args.users, args.audience_share, args.segments_per_user, args.dims)
        print(f"generated {args.users} users ({in_audience.sum()} in the audience) in {time.perf_counter() - start:.1f} s")
        ss = (SparkSession.builder.master(f"local[{args.cores}]").appName("bench")
              .config("spark.local.dir", str(tmp / "scratch")).config("spark.ui.enabled", "false")
              .config("spark.driver.memory", "6g").config("spark.sql.shuffle.partitions", str(4 * args.cores))
              .getOrCreate())
        ss.sparkContext.setLogLevel("ERROR")
        out = {name: tmp / name for name in ("ingest_embeddings", "compute_relevant_users", "compute_overlap",
                                             "prepare_user_data", "create_audience_user_list", "score_users",
                                             "create_audience_user_list_lal")}
        for path in out.values():
            path.mkdir()
        seed = {"kind": "advertiser", "id": "shoppers", "audience_type": "shoppers"}
        lookalike = {"kind": "lookalike", "id": "lal", "source_ref": "shoppers", "reach": 5,
                     "exclude_seed_audience": True}
        dataset = lambda name: str(data / name / "dataset.parquet")  # noqa: E731
        steps = [
            ("ingest_embeddings", lambda: zv.ingest_embeddings(
                output_dir=str(out["ingest_embeddings"]), csv_path=str(data / "embeddings.csv"), ss=ss,
                temp_dir=str(tmp))),
            ("compute_relevant_users", lambda: zv.compute_relevant_users(
                temp_dir=str(tmp), output_dir=str(out["compute_relevant_users"]), matching_path=dataset("matching"),
                segments_path=dataset("segments"),
                embeddings_path=str(out["ingest_embeddings"] / "embeddings.parquet"), ss=ss)),
            ("overlap_basic", lambda: zv.overlap_basic(
                audiences_path=dataset("audiences"), matching_path=dataset("matching"),
                output_dir=str(out["compute_overlap"]), temp_dir=str(tmp), add_noise=True, ss=ss)),
            ("prepare_training_data", lambda: zv.prepare_training_data(
                temp_dir=str(tmp), output_dir=str(out["prepare_user_data"]), ss=ss,
                relevant_users_path=str(out["compute_relevant_users"] / "relevant_users.parquet"),
                segments_file=dataset("segments"), matching_file=dataset("matching"),
                embeddings_file=str(out["ingest_embeddings"] / "embeddings.parquet"), demographics_file=None,
                overlap_dir=str(out["compute_overlap"]))),
            ("create_audience_user_list (seed)", lambda: zv.create_audience_user_list(
                requested_audience=zv.RequestedAudience({"target_ref": "shoppers", "audiences": [seed]}),
                overlap_path=str(out["compute_overlap"] / "overlap.parquet"), demographics_path=None,
                segments_path=dataset("segments"),
                relevant_users_path=str(out["compute_relevant_users"] / "relevant_users.parquet"),
                output_dir=str(out["create_audience_user_list"]), temp_dir=str(tmp), ss=ss)),
            ("score_users (XGB, scores stored)", lambda: zv.score_users(
                output_dir=str(out["score_users"]), ss=ss,
                seed_audience_path=str(out["create_audience_user_list"] / "users.parquet"),
                training_data_dir_path=str(out["prepare_user_data"]),
                model_evaluation_config={"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]},
                model_types=[zv.ModelType.XGB], store_scored_users=True)),
            ("create_audience_user_list (lookalike, reach 5)", lambda: zv.create_audience_user_list(
                requested_audience=zv.RequestedAudience({"target_ref": "lal", "audiences": [lookalike]}),
                overlap_path=str(out["compute_overlap"] / "overlap.parquet"), demographics_path=None,
                segments_path=dataset("segments"),
                relevant_users_path=str(out["compute_relevant_users"] / "relevant_users.parquet"),
                scored_users_dir=str(out["score_users"]), output_dir=str(out["create_audience_user_list_lal"]),
                temp_dir=str(tmp), ss=ss)),
        ]
        for name, step in steps:
            start = time.perf_counter()
            step()
            print(f"{name}: {time.perf_counter() - start:.1f} s")
        evaluation = json.loads((out["score_users"] / "model_evaluation.json").read_text())["evaluations"]
        print("evaluation:", [(e["model_type"], e["auc"]) for e in evaluation])
        scored = ss.read.parquet(str(out["score_users"] / "scored_users.parquet")).toPandas() \
            .set_index("user_id").score
        flags = pd.Series(signal, index=ids)[scored.index]
        print(f"scored {len(scored)} users; mean score with the signal {scored[flags].mean():.3f}, "
              f"without {scored[~flags].mean():.3f}")
        lookalike_users = set(ss.read.parquet(str(out["create_audience_user_list_lal"] / "users.parquet"))
                              .toPandas().user_id)
        planted = set(ids[signal & ~in_audience])
        print(f"lookalike audience: {len(lookalike_users)} users, "
              f"{len(lookalike_users & planted) / max(1, len(lookalike_users)):.1%} with the planted signal")
        print(json.loads((out["compute_overlap"] / "overlap.metadata.json").read_text())["statistics"])
        ss.stop()


if __name__ == "__main__":
    main()

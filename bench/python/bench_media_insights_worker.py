"""Timing of the media insights worker package on generated tables in a
local Spark session: ingestion, overlap, training data and lookalike scoring
of USERS publisher users (1,000,000 by default). With --version 3 the same
steps run as compute version 3 runs them: SQLite database files, pandas,
no Spark session.

The advertiser's audience holds a share of the publisher's users (through
their matching ids) plus ids the publisher does not have; the users of the
audience, and as many others, carry a planted segment and embedding
signal. The run prints the time of each entry point and the scores of the
users with and without the signal.

Run from the repository, for example
    python3 bench/python/bench_media_insights_worker.py --users 1000000
    python3 bench/python/bench_media_insights_worker.py --users 1000000 --version 3
"""
import argparse
import json
import os
import pathlib
import sqlite3
import sys
import tempfile
import time

import pandas as pd

from worker_tables import package_dir, planted_tables, write_csv


def generate(root, users, audience_share, segments_per_user, dims):
    tables, ids, in_audience, signal = planted_tables(users, audience_share, segments_per_user, dims)
    for name in ("matching", "segments", "embeddings"):
        write_csv(tables[name], root / f"{name}.csv")
    (root / "audiences").mkdir()
    tables["audiences"].to_parquet(root / "audiences" / "dataset.parquet")
    # Version 3 rooms validate the audiences into a CSV file without a header.
    write_csv(tables["audiences"], root / "audiences" / "dataset.csv")
    return ids, in_audience, signal



def sqlite_steps(mi, data, out):
    """The steps as the version 3 scripts call them (no session, ".db" files)."""
    p = lambda name: str(out / name)  # noqa: E731
    return [
        ("ingest_matching", lambda: mi.ingest_matching(
            output_dir=str(out), audiences_db_path=p("audiences.db"), matching_csv_path=str(data / "matching.csv"))),
        ("ingest_segments", lambda: mi.ingest_segments(output_dir=str(out), csv_path=str(data / "segments.csv"))),
        ("ingest_embeddings", lambda: mi.ingest_embeddings(output_dir=str(out),
                                                           csv_path=str(data / "embeddings.csv"))),
        ("compute_relevant_users", lambda: mi.compute_relevant_users(
            output_dir=str(out), db_path=p("relevant_users.db"), segments_path=p("segments.db"),
            embeddings_path=p("embeddings.db"))),
        ("overlap_basic", lambda: mi.overlap_basic(
            audiences_path=p("audiences.db"), matching_path=p("matching.db"), output_dir=str(out),
            min_overlap_size_in_statistics=150, add_noise=True, hide_absolute_values_from_insights=False)),
        ("prepare_training_data", lambda: mi.prepare_training_data(
            output_dir=str(out), db_path=p("db.db"), relevant_users_path=p("relevant_users.db"),
            overlap_path=p("overlap.db"), matching_path=p("matching.db"), embeddings_path=p("embeddings.db"),
            demographics_path=None, segments_path=p("segments.db"))),
        ("score_users (XGB, scores stored)", lambda: mi.score_users(
            output_dir=str(out), training_data_dir_path=str(out), model_evaluation_config=mi.MODEL_QUALITY_EVALUATION,
            model_types=[mi.ModelType.XGB], store_scored_users=True)),
    ]


def run(steps):
    for name, step in steps:
        start = time.perf_counter()
        step()
        print(f"{name}: {time.perf_counter() - start:.1f} s", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=1_000_000)
    parser.add_argument("--audience-share", type=float, default=0.05)
    parser.add_argument("--segments-per-user", type=int, default=5)
    parser.add_argument("--dims", type=int, default=8)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--version", type=int, choices=(3, 5), default=5,
                        help="5: Parquet tables in a Spark session; 3: SQLite database files, no session")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        sys.path.insert(0, str(package_dir(tmp / "package", f"worker_packages/releases/media_insights_v{args.version}/release.py")))
        os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

        from zv_media_vud.families import media_insights as mi

        data = tmp / "data"
        data.mkdir()
        start = time.perf_counter()
        ids, in_audience, signal = generate(data, args.users, args.audience_share, args.segments_per_user, args.dims)
        print(f"generated {args.users} users ({in_audience.sum()} in the audience) in {time.perf_counter() - start:.1f} s")
        if args.version == 3:
            out = tmp / "out"
            out.mkdir()
            total = time.perf_counter()
            run([("ingest_audiences", lambda: mi.ingest_audiences(
                output_dir=str(out), path=str(data / "audiences" / "dataset.csv")))] + sqlite_steps(mi, data, out))
            print(f"all steps: {time.perf_counter() - total:.1f} s")
            evaluation = json.loads((out / "model_evaluation.json").read_text())["evaluations"]
            print("evaluation:", [(e["model_type"], e["auc"]) for e in evaluation])
            with sqlite3.connect(out / "scored_users.db") as connection:
                scored = pd.read_sql_query("SELECT user_id, score FROM scored_users", connection).set_index(
                    "user_id").score
            flags = pd.Series(signal, index=ids)[scored.index]
            print(f"scored {len(scored)} users; mean score with the signal {scored[flags].mean():.3f}, "
                  f"without {scored[~flags].mean():.3f}")
            print(json.loads((out / "overlap.json").read_text()))
            return
        from pyspark.sql import SparkSession
        spark = (SparkSession.builder.master(f"local[{args.cores}]").appName("bench")
                 .config("spark.local.dir", str(tmp / "scratch")).config("spark.ui.enabled", "false")
                 .config("spark.driver.memory", "6g").config("spark.sql.shuffle.partitions", str(4 * args.cores))
                 .getOrCreate())
        spark.sparkContext.setLogLevel("ERROR")
        out = tmp / "out"
        out.mkdir()
        p = lambda name: str(out / name)  # noqa: E731
        steps = [
            ("ingest_matching", lambda: mi.ingest_matching(output_dir=str(out), csv_path=str(data / "matching.csv"),
                                                           spark=spark)),
            ("ingest_segments", lambda: mi.ingest_segments(output_dir=str(out), csv_path=str(data / "segments.csv"),
                                                           spark=spark)),
            ("ingest_embeddings", lambda: mi.ingest_embeddings(output_dir=str(out),
                                                               csv_path=str(data / "embeddings.csv"), spark=spark)),
            ("ingest_audiences", lambda: mi.ingest_audiences(output_dir=str(out),
                                                             path=str(data / "audiences" / "dataset.parquet"),
                                                             spark=spark)),
            ("compute_relevant_users", lambda: mi.compute_relevant_users(
                output_dir=str(out), segments_path=p("segments.parquet"), embeddings_path=p("embeddings.parquet"),
                spark=spark)),
            ("overlap_basic", lambda: mi.overlap_basic(
                audiences_path=p("audiences.parquet"), matching_path=p("matching.parquet"), output_dir=str(out),
                min_overlap_size_in_statistics=150, add_noise=True, hide_absolute_values_from_insights=False,
                spark=spark)),
            ("prepare_training_data", lambda: mi.prepare_training_data(
                output_dir=str(out), relevant_users_path=p("relevant_users.parquet"), overlap_path=p("overlap.parquet"),
                matching_path=p("matching.parquet"), embeddings_path=p("embeddings.parquet"), demographics_path=None,
                segments_path=p("segments.parquet"), spark=spark)),
            ("score_users (XGB, scores stored)", lambda: mi.score_users(
                output_dir=str(out), training_data_dir_path=str(out), model_evaluation_config=mi.MODEL_QUALITY_EVALUATION,
                model_types=[mi.ModelType.XGB], store_scored_users=True, spark=spark)),
        ]
        run(steps)
        evaluation = json.loads((out / "model_evaluation.json").read_text())["evaluations"]
        print("evaluation:", [(e["model_type"], e["auc"]) for e in evaluation])
        scored = spark.read.parquet(p("scored_users.parquet")).toPandas().set_index("user_id").score
        flags = pd.Series(signal, index=ids)[scored.index]
        print(f"scored {len(scored)} users; mean score with the signal {scored[flags].mean():.3f}, "
              f"without {scored[~flags].mean():.3f}")
        print(json.loads((out / "overlap.json").read_text()))
        spark.stop()


if __name__ == "__main__":
    main()

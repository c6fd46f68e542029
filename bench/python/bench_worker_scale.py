"""The media insights worker package at scale: every step of the version 5
pipeline and the data-lab statistics on generated tables in a local Spark
session, each step in a process of its own (as each node of a room runs in
its own container), with its time and the peak memory of its Python driver;
and hand-written PySpark peers of the overlap, insights and data-lab
statistics steps in the same run (each step is held against the fastest of
its peers at each size).

For each size of --users the tables of worker_tables.planted_tables (plus
demographics) are generated once; then every step runs as
    python3 bench_worker_scale.py --step NAME --root DIR --cores N
and prints one JSON line: the step's time (its work, not the session's
start) and the peak resident memory of its Python process (the Spark JVM is
a process of its own). The summary gives, per step, the figures at each
size, the growth of the driver's peak from the smallest to the largest
size, and for the steps with peers their time against the fastest peer;
--repeat runs the compared steps several times (the best time counts);
--json writes the figures to a file, and --summarize prints the summary of
such files (runs at different sizes) merged.

Run from the repository, for example
    python3 bench/python/bench_worker_scale.py --users 1000000 4000000 --cores 4
    python3 bench/python/bench_worker_scale.py --users 2000 --cores 2 --jvm-memory 1g \
        --only ingest_matching ingest_audiences overlap_basic baseline_overlap
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# Targets of the run: the driver's peak within this share from the smallest
# to the largest size, and each step at most this many times its fastest peer.
MEMORY_GROWTH = 0.10
BASELINE_FACTOR = 1.2


def generate(root, users):
    import numpy as np
    import pandas as pd

    from worker_tables import planted_tables, write_csv

    tables, ids, _, _ = planted_tables(users, 0.05, 5, 8)
    for name in ("matching", "segments", "embeddings"):
        write_csv(tables[name], root / f"{name}.csv")
    rng = np.random.default_rng(2)
    demographics = pd.DataFrame({"user_id": ids, "age": rng.choice(["18-24", "25-34", "35-44", "45+"], users),
                                 "gender": rng.choice(["f", "m"], users)})
    write_csv(demographics, root / "demographics.csv")
    (root / "audiences").mkdir()
    tables["audiences"].to_parquet(root / "audiences" / "dataset.parquet")
    activated = {"advertiser_manifest_hash": None, "activated_audiences": [
        {"audience_type": "shoppers", "activation_type": "retarget", "is_published": True},
        {"audience_type": "shoppers", "activation_type": "exclusion_targeting", "is_published": True},
        {"audience_type": "shoppers", "activation_type": "lookalike", "is_published": True, "reach": 10}]}
    (root / "activated_audiences.json").write_text(json.dumps(activated))


def steps(mi, zv, spark, data, out):
    """The steps by name: the package's entry points as the version 5
    scripts call them, the data-lab statistics, and the baselines."""
    p = lambda name: str(out / name)  # noqa: E731
    d = lambda name: str(data / name)  # noqa: E731

    def audience_list(activation_type):
        target = out / f"list_{activation_type}"
        return lambda: target.mkdir(exist_ok=True) or mi.get_activated_audience(
            requested_audience=mi.RequestedAudience("shoppers", activation_type,
                                                    10 if activation_type == "lookalike" else None), activated_audiences_path=d("activated_audiences.json"),
            lookalike_audiences_dir=p("activated"), lookalike_audience_users_file="activated_audience_users.json",
            output_csv_path=str(target / "audience_users.csv"), output_dir=str(target), require_is_published=True,
            overlap_path=p("overlap.parquet"), matching_path=p("matching.parquet"), temp_dir=None, spark=spark)

    def activate():
        (out / "activated").mkdir(exist_ok=True)
        mi.create_activated_audiences(output_dir=p("activated"), scored_users_dir=str(out),
                                      activated_audiences_path=d("activated_audiences.json"), spark=spark)

    def evaluate():
        (out / "evaluation").mkdir(exist_ok=True)
        mi.score_users(output_dir=p("evaluation"), training_data_dir_path=str(out),
                       model_evaluation_config=mi.MODEL_QUALITY_EVALUATION,
                       model_types=[mi.ModelType.XGB, mi.ModelType.LOGIT, mi.ModelType.KNN],
                       store_scored_users=False, spark=spark)

    def data_lab():
        config = zv.Config.from_json({
            "dataset_users": {"path": p("matching.parquet")}, "dataset_segments": {"path": p("segments.parquet")},
            "dataset_demographics": {"path": p("demographics.parquet")}})
        (out / "statistics.json").write_text(json.dumps(zv.compute_statistics(str(out), spark, config)))

    return {
        "ingest_matching": lambda: mi.ingest_matching(output_dir=str(out), csv_path=d("matching.csv"), spark=spark),
        "ingest_segments": lambda: mi.ingest_segments(output_dir=str(out), csv_path=d("segments.csv"), spark=spark),
        "ingest_embeddings": lambda: mi.ingest_embeddings(output_dir=str(out), csv_path=d("embeddings.csv"),
                                                          spark=spark),
        "ingest_demographics": lambda: mi.ingest_demographics(output_dir=str(out), csv_path=d("demographics.csv"),
                                                              spark=spark),
        "ingest_audiences": lambda: mi.ingest_audiences(output_dir=str(out), path=d("audiences/dataset.parquet"),
                                                        spark=spark),
        "compute_relevant_users": lambda: mi.compute_relevant_users(
            output_dir=str(out), segments_path=p("segments.parquet"), embeddings_path=p("embeddings.parquet"),
            spark=spark),
        "overlap_basic": lambda: mi.overlap_basic(
            audiences_path=p("audiences.parquet"), matching_path=p("matching.parquet"), output_dir=str(out),
            min_overlap_size_in_statistics=150, add_noise=True, hide_absolute_values_from_insights=False, spark=spark),
        "compute_insights": lambda: mi.compute_data_insights(
            output_dir=str(out), segments_path=p("segments.parquet"), demographics_path=p("demographics.parquet"),
            overlap_path=p("overlap.parquet"), audiences_path=None, matching_path=None, relevant_users_path=None,
            round_floats_to=3, min_postmatch_postround_segment_size=50, min_overlap_size_in_statistics=150,
            add_noise=True, drop_na_segments=True, store_results_as_csv=False,
            hide_absolute_values_from_insights=False, spark=spark),
        "prepare_training_data": lambda: mi.prepare_training_data(
            output_dir=str(out), relevant_users_path=p("relevant_users.parquet"), overlap_path=p("overlap.parquet"),
            matching_path=p("matching.parquet"), embeddings_path=p("embeddings.parquet"),
            demographics_path=p("demographics.parquet"), segments_path=p("segments.parquet"), spark=spark),
        "score_users": lambda: mi.score_users(
            output_dir=str(out), training_data_dir_path=str(out), model_evaluation_config=None,
            model_types=[mi.ModelType.XGB], store_scored_users=True, spark=spark),
        "compute_available_audiences": lambda: mi.compute_available_audiences(
            scored_users_dir=str(out), overlap_path=p("overlap.parquet"), matching_path=p("matching.parquet"),
            enable_lookalike=True, enable_retargeting=True, enable_exclusion_targeting=True, output_dir=str(out),
            spark=spark),
        "score_users_for_model_evaluation": evaluate,
        "retrieve_model_quality_report": lambda: mi.retrieve_model_quality_report(
            output_dir=p("evaluation"), scored_users_dir=p("evaluation")),
        "create_activated_audiences": activate,
        "get_activated_audience_retarget": audience_list("retarget"),
        "get_activated_audience_exclusion": audience_list("exclusion_targeting"),
        "get_activated_audience_lookalike": audience_list("lookalike"),
        "data_lab_statistics": data_lab,
        "baseline_overlap": lambda: baseline_overlap(spark, p("audiences.parquet"), p("matching.parquet"),
                                                     p("baseline_overlap.parquet")),
        "baseline_overlap_cached": lambda: baseline_overlap(spark, p("audiences.parquet"), p("matching.parquet"),
                                                            p("baseline_overlap_cached.parquet"), cached=True),
        "baseline_insights": lambda: baseline_insights(spark, p("segments.parquet"), p("demographics.parquet"),
                                                       p("overlap.parquet")),
        "baseline_insights_cached": lambda: baseline_insights(spark, p("segments.parquet"),
                                                              p("demographics.parquet"), p("overlap.parquet"),
                                                              cached=True),
        "baseline_data_lab": lambda: baseline_data_lab(spark, p("matching.parquet"), p("segments.parquet"),
                                                       p("demographics.parquet")),
    }


# The steps with peers, and their peers' steps.
PEERS = {"overlap_basic": ("baseline_overlap", "baseline_overlap_cached"),
         "compute_insights": ("baseline_insights", "baseline_insights_cached"),
         "data_lab_statistics": ("baseline_data_lab",)}


def baseline_overlap(spark, audiences_path, matching_path, output_path, cached=False):
    """The overlap as one would write it in PySpark: the join, the table and
    the two counts by audience (counted from the written table, or with
    cached from the overlap kept in the session's memory)."""
    from pyspark.sql import functions as F

    audiences = spark.read.parquet(audiences_path)
    overlap = spark.read.parquet(matching_path).join(audiences, "matching_id") \
        .select("user_id", "audience_type").distinct()
    if cached:
        overlap = overlap.cache()
    overlap.write.mode("overwrite").parquet(output_path)
    sizes = audiences.groupBy("audience_type").agg(F.countDistinct("matching_id")).collect()
    overlaps = (overlap if cached else spark.read.parquet(output_path)).groupBy("audience_type").count().collect()
    return sizes, overlaps


def baseline_insights(spark, segments_path, demographics_path, overlap_path, cached=False):
    """The counts of the insights as one would write them in PySpark (with
    cached, the users, values and audience frames kept in memory for the
    four counts)."""
    from pyspark.sql import functions as F

    keep = (lambda frame: frame.cache()) if cached else (lambda frame: frame)  # noqa: E731

    segments = spark.read.parquet(segments_path)
    users = keep(segments.select("user_id").distinct())
    demographics = spark.read.parquet(demographics_path)
    values = segments.select("user_id", F.lit("segment").alias("dimension"), F.col("segment").alias("value")) \
        .unionByName(demographics.select("user_id", F.lit("age").alias("dimension"), F.col("age").alias("value"))) \
        .unionByName(demographics.select("user_id", F.lit("gender").alias("dimension"),
                                         F.col("gender").alias("value"))) \
        .where(F.col("value").isNotNull()).join(users, "user_id").distinct()
    values = keep(values)
    audience = keep(spark.read.parquet(overlap_path).join(users, "user_id").select("user_id", "audience_type")
                    .distinct())
    return (users.count(), values.groupBy("dimension", "value").count().collect(),
            audience.groupBy("audience_type").count().collect(),
            values.join(audience, "user_id").groupBy("audience_type", "dimension", "value").count().collect())


def baseline_data_lab(spark, matching_path, segments_path, demographics_path):
    """The data-lab statistics' counts as one would write them in PySpark:
    the users of each dataset and of all, those with segments among them,
    the users by number of segments and by demographics (with those that
    match) and the users of each segment."""
    from pyspark.sql import functions as F

    matching = spark.read.parquet(matching_path).select("user_id").distinct().withColumn("m", F.lit(1))
    segments = spark.read.parquet(segments_path)
    demographics = spark.read.parquet(demographics_path).dropDuplicates(["user_id"])
    everyone = matching.select("user_id").union(segments.select("user_id")) \
        .union(demographics.select("user_id")).distinct()
    per_user = segments.groupBy("user_id").agg(F.countDistinct("segment").alias("k")).cache()
    considered = per_user.join(matching, "user_id", "left").join(demographics, "user_id", "left")
    return (everyone.count(), matching.count(), per_user.count(), demographics.count(),
            considered.groupBy("k").agg(F.count(F.lit(1)), F.count("m")).collect(),
            considered.groupBy("age", "gender").agg(F.count(F.lit(1)), F.count("m")).collect(),
            segments.groupBy("segment").agg(F.countDistinct("user_id")).collect())


def run_step(args):
    """One step in this process: its session, its work, its figures."""
    root = pathlib.Path(args.root)
    sys.path.insert(0, str(root / "package"))
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    import zv_media_vud.families.data_lab as zv
    from pyspark.sql import SparkSession
    from zv_media_vud.families import media_insights as mi

    builder = (SparkSession.builder.master(f"local[{args.cores}]").appName("bench")
               .config("spark.local.dir", str(root / "scratch")).config("spark.ui.enabled", "false")
               .config("spark.driver.memory", args.jvm_memory))
    # The settings the scripts ask for, by the size of the step's inputs.
    for key, value in zv.get_spark_config([str(root / "data")]):
        builder = builder.config(key, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    step = steps(mi, zv, spark, root / "data", root / "out")[args.step]
    start = time.perf_counter()
    step()
    seconds = time.perf_counter() - start
    spark.stop()
    print(json.dumps({"step": args.step, "seconds": round(seconds, 2), "peak_rss_mib": round(peak_rss_mib(), 1)}))


def peak_rss_mib():
    """The peak resident memory of this process since it started its
    program (the kernel's high-water mark; getrusage would count the memory
    of the parent it was forked from)."""
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, nargs="+", default=[1_000_000, 4_000_000])
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--jvm-memory", default="6g")
    parser.add_argument("--only", nargs="+", help="run only these steps (name the steps they need too)")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs of each step that has peers and of each peer (the best time is kept)")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--summarize", nargs="+", metavar="JSON",
                        help="only print the summary of the figures of earlier runs (--json files)")
    parser.add_argument("--step")
    parser.add_argument("--root")
    args = parser.parse_args()
    if args.step:
        return run_step(args)
    if args.summarize:
        return summarize_files(args.summarize)
    from worker_tables import package_dir

    results = {}
    for users in args.users:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            package_dir(root / "package", "worker_packages/releases/media_insights_v5/release.py")
            for name in ("data", "out", "scratch"):
                (root / name).mkdir()
            start = time.perf_counter()
            generate(root / "data", users)
            print(f"{users} users generated in {time.perf_counter() - start:.1f} s", flush=True)
            with tempfile.TemporaryDirectory() as scratch:
                names = [n for n in steps(None, None, None, pathlib.Path(scratch), pathlib.Path(scratch))
                         if not args.only or n in args.only]
            compared = set(PEERS) | {peer for peers in PEERS.values() for peer in peers}

            def run_once(name):
                run = subprocess.run([sys.executable, __file__, "--step", name, "--root", str(root),
                                      "--cores", str(args.cores), "--jvm-memory", args.jvm_memory],
                                     capture_output=True, text=True)
                if run.returncode:
                    sys.exit(f"{name} failed at {users} users:\n{run.stderr[-3000:]}")
                once = json.loads(run.stdout.strip().splitlines()[-1])
                figures = results.setdefault(name, {}).get(users)
                results[name][users] = once if figures is None else {
                    **figures, "seconds": min(figures["seconds"], once["seconds"]),
                    "peak_rss_mib": max(figures["peak_rss_mib"], once["peak_rss_mib"])}

            # Every step once, in pipeline order; then the compared steps and
            # their peers --repeat times in all, taking turns (a step, then
            # its peers, round by round), so that a moment of other load on
            # the machine falls on both sides alike. The best time and the
            # highest peak of a step's runs are kept.
            for name in names:
                run_once(name)
            turns = [n for n in names if n in compared]
            for _ in range(args.repeat - 1):
                for name in turns:
                    run_once(name)
            for name in names:
                figures = results[name][users]
                print(f"{users:>9} users  {name:<36} {figures['seconds']:>8.2f} s  "
                      f"driver peak {figures['peak_rss_mib']:>7.1f} MiB", flush=True)
    summarize(results, args.users)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(results, indent=1) + "\n")


def summarize_files(paths):
    """The summary of the figures of runs at different sizes, merged."""
    results = {}
    for path in paths:
        for name, by_size in json.loads(pathlib.Path(path).read_text()).items():
            results.setdefault(name, {}).update({int(size): figures for size, figures in by_size.items()})
    summarize(results, sorted({size for by_size in results.values() for size in by_size}))


def summarize(results, sizes):
    """Per step its figures at each size it ran at (a dash where it did not
    run), the growth of its driver's peak from the smallest to the largest
    of those sizes, and its time against the fastest peer at each size
    where both ran."""
    print(f"\nsummary ({', '.join(str(s) for s in sizes)} users):")
    held = True
    for name, by_size in results.items():
        ran = [s for s in sizes if s in by_size]
        line = f"  {name:<36}" + "".join(f" {by_size[s]['seconds']:>8.2f} s {by_size[s]['peak_rss_mib']:>7.1f} MiB"
                                         if s in by_size else f" {'-':>8}   {'-':>7}    " for s in sizes)
        if len(ran) > 1:
            growth = by_size[ran[-1]]["peak_rss_mib"] / by_size[ran[0]]["peak_rss_mib"] - 1
            line += f"  peak growth {growth:+.1%}"
            held &= growth <= MEMORY_GROWTH
        peers = [peer for peer in PEERS.get(name, ()) if peer in results]
        compared = [s for s in ran if any(s in results[peer] for peer in peers)]
        if compared:
            # Against the fastest peer at each size.
            fastest = [min((peer for peer in peers if s in results[peer]), key=lambda peer: results[peer][s]["seconds"])
                       for s in compared]
            ratios = [by_size[s]["seconds"] / results[peer][s]["seconds"] for s, peer in zip(compared, fastest)]
            line += "  vs fastest peer " + " ".join(f"{r:.2f}x ({peer})" for r, peer in zip(ratios, fastest))
            held &= all(r <= BASELINE_FACTOR for r in ratios)
        print(line)
    print("targets held" if held else "targets missed")

if __name__ == "__main__":
    main()

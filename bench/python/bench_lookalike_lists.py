"""The user lists of activated lookalike audiences at a publisher's size:
`create_activated_audiences` of the media insights worker package (version
5) on a generated table of scored users, in a local Spark session with a
small heap, and beside it the sort and limit that chose the lists before
(one task held every user of a list).

    python3 bench/python/bench_lookalike_lists.py --users 6000000 --reach 30 --jvm-memory 1g
    python3 bench/python/bench_lookalike_lists.py --users 6000000 --reach 30 --jvm-memory 1g --sort-and-limit

Each way runs in a process of its own and prints its time, the size of the
list, the peak memory of its Python driver and whether it finished (a
failure prints the first error line of Spark's; a failure of the package's
way fails the run). The scores are drawn to three
decimals, so that every cut falls among ties, as with scores of few trees.
"""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def generate(root, users, reach):
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    rng = np.random.default_rng(5)
    scored = root / "scored" / "scored_users.parquet"
    scored.mkdir(parents=True)
    step = 1_000_000
    for number, start in enumerate(range(0, users, step)):
        ids = np.char.add("u", np.arange(start, min(users, start + step)).astype(str))
        pq.write_table(pa.table({"user_id": ids, "audience_type": np.full(len(ids), "shoppers"),
                                 "score": rng.beta(2, 5, len(ids)).round(3)}), scored / f"part-{number:05d}.parquet")
    (root / "activated_audiences.json").write_text(json.dumps({"activated_audiences": [
        {"audience_type": "shoppers", "activation_type": "lookalike", "is_published": True, "reach": reach}]}))


def run_way(args):
    """One way in this process: its session, the list, its figures."""
    root = pathlib.Path(args.root)
    sys.path.insert(0, str(root / "package"))
    from bench_worker_scale import peak_rss_mib
    from pyspark.sql import SparkSession
    from pyspark.sql import functions as F
    from zv_media_vud.families import media_insights as mi
    from zv_media_vud.io.spark import get_spark_config

    builder = (SparkSession.builder.master(f"local[{args.cores}]").appName("bench")
               .config("spark.local.dir", str(root / "scratch")).config("spark.ui.enabled", "false")
               .config("spark.driver.memory", args.jvm_memory))
    for key, value in get_spark_config([str(root / "scored")]):
        builder = builder.config(key, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    out = root / f"out_{args.way}"
    out.mkdir()
    start = time.perf_counter()
    if args.way == "package":
        mi.create_activated_audiences(output_dir=str(out), scored_users_dir=str(root / "scored"),
                                      activated_audiences_path=str(root / "activated_audiences.json"), spark=spark)
        size = json.loads((out / "activated_audience_users.json").read_text())["activated_audiences"][0]["size"]
    else:
        scored = spark.read.parquet(str(root / "scored" / "scored_users.parquet"))
        wanted = -(-scored.count() * args.reach // 100)
        scored.orderBy(F.desc("score"), "user_id").limit(wanted).select("user_id").write.parquet(str(out / "users"))
        size = spark.read.parquet(str(out / "users")).count()
    seconds = time.perf_counter() - start
    spark.stop()
    print(json.dumps({"way": args.way, "seconds": round(seconds, 2), "size": size,
                      "peak_rss_mib": round(peak_rss_mib(), 1)}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--users", type=int, default=6_000_000)
    parser.add_argument("--reach", type=int, default=30)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--jvm-memory", default="1g")
    parser.add_argument("--sort-and-limit", action="store_true", help="also run the sort and limit of before")
    parser.add_argument("--way")
    parser.add_argument("--root")
    args = parser.parse_args()
    if args.way:
        return run_way(args)
    from worker_tables import package_dir

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        package_dir(root / "package", "worker_packages/releases/media_insights_v5/release.py")
        (root / "scratch").mkdir()
        start = time.perf_counter()
        generate(root, args.users, args.reach)
        print(f"{args.users} scored users generated in {time.perf_counter() - start:.1f} s", flush=True)
        for way in ["package"] + (["sort_and_limit"] if args.sort_and_limit else []):
            run = subprocess.run([sys.executable, __file__, "--way", way, "--root", str(root), "--cores",
                                  str(args.cores), "--jvm-memory", args.jvm_memory, "--reach", str(args.reach)],
                                 capture_output=True, text=True)
            if run.returncode:
                errors = [line for line in run.stderr.splitlines() if "Error" in line or "Exception" in line]
                print(f"{way:<15} failed at {args.users} users, reach {args.reach}, heap {args.jvm_memory}: "
                      + (errors[0][:300] if errors else run.stderr[-300:]), flush=True)
                # The sort and limit of before may fail; the package may not.
                if way == "package":
                    sys.exit(1)
                continue
            figures = json.loads(run.stdout.strip().splitlines()[-1])
            print(f"{way:<15} {figures['seconds']:>8.2f} s  {figures['size']} users  "
                  f"driver peak {figures['peak_rss_mib']:.1f} MiB  (heap {args.jvm_memory}, {args.cores} cores)",
                  flush=True)


if __name__ == "__main__":
    main()

"""The best-scored users of a lookalike list (media insights activation and
the audience builder's lookalike audiences) chosen without one task that
holds them: the same users as the sort of every score followed by a limit,
on tables with ties at the cut, NaN and missing scores, the list empty,
whole or asked larger than the table."""
import itertools
import json
import math
import os
import random
import textwrap
from collections import Counter

import pyarrow as pa
import pyarrow.parquet as pq

from script_run import run_script
from enclave.validation import PYTHONPATH, RESOURCES

RUN_SECONDS = 40  # rough time of the longest unit of work here (the workers start it early)

BEST_SCORED = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from pyspark.sql import functions as F
    from zv_media_vud.io.spark import best_scored
    from velmora_util.spark import spark_session
    root = sys.argv[2]
    with open(root + "/cases.json") as f:
        cases = json.load(f)
    with spark_session(root, "test") as spark:
        # Several sorted partitions, as at a publisher's size.
        spark.conf.set("spark.sql.shuffle.partitions", "7")
        spark.conf.set("spark.sql.adaptive.coalescePartitions.enabled", "false")
        result = {}
        for name, wanted in cases.items():
            frame = spark.read.parquet(f"{root}/{name}.parquet")
            count = frame.count()
            ordered = frame.orderBy(F.desc("score"), "user_id")
            result[name] = [[sorted(r.user_id for r in best_scored(frame, k, count if i % 2 else None).collect()),
                             sorted(r.user_id for r in ordered.limit(max(k, 0)).collect())]
                            for i, k in enumerate(wanted)]
    with open(root + "/chosen.json", "w") as f:
        json.dump(result, f)
""")


def tables():
    """(name, scores by user, numbers of users asked for) of each case."""
    rng = random.Random(3)
    users = [f"u{i}" for i in range(1500)]
    rng.shuffle(users)
    # Eleven scores only: every cut falls among ties.
    coarse = {u: round(rng.random(), 1) for u in users}
    # Continuous scores with one block of 200 ties at the 30 percent cut.
    fine = {u: rng.random() for u in users}
    cut = sorted(fine.values(), reverse=True)[450]
    for u in users[:200]:
        fine[u] = cut
    # NaN above every number, missing scores below all.
    odd = {u: (math.nan if i % 50 == 0 else None if i % 7 == 0 else round(rng.random(), 2))
           for i, u in enumerate(users[:600])}
    # Cuts between two scores, inside a block of ties, at NaN and among the
    # missing scores; the empty list and one asked larger than the table.
    biggest, non_missing = cuts(coarse)[1], cuts(odd)[2]
    return [("coarse", coarse, [0, biggest, biggest + 1, 451]),
            ("fine", fine, [450, 451, cuts(fine)[1], len(fine) + 5]),
            ("odd", odd, [1, non_missing, non_missing + 1, len(odd)])]


def cuts(scores):
    """The numbers of users at or above the best score, the score that most
    users share and the lowest score, in this order (NaN above every
    number, missing scores below all): cuts between ties."""
    groups = Counter("nan" if math.isnan(s) else s for s in scores.values() if s is not None)
    order = sorted(groups, key=lambda s: (s != "nan", 0 if s == "nan" else -s))
    above = list(itertools.accumulate(groups[s] for s in order))
    return [above[0], above[order.index(max(order, key=groups.__getitem__))], above[-1]]


def test_best_scored_lists_are_those_of_the_sort_and_limit(tmp_path):
    cases = tables()
    for name, scores, _ in cases:
        pq.write_table(pa.table({"user_id": list(scores), "score": pa.array(list(scores.values()), pa.float64())}),
                       tmp_path / f"{name}.parquet")
    (tmp_path / "cases.json").write_text(json.dumps({name: wanted for name, _, wanted in cases}))
    script = tmp_path / "best.py"
    script.write_text(BEST_SCORED)
    result = run_script(script, [RESOURCES / "worker_packages", tmp_path],
                        env={**os.environ, "PYTHONPATH": PYTHONPATH}, timeout=300)
    assert result.returncode == 0, result.stderr
    chosen = json.loads((tmp_path / "chosen.json").read_text())
    for name, scores, wanted in cases:
        for k, (best, ordered) in zip(wanted, chosen[name]):
            assert len(best) == min(max(k, 0), len(scores)), (name, k)
            assert best == ordered, (name, k)

"""The activated lookalike lists of the lookalike rooms' pandas path: the
best-scored reach percent of each audience's scored users, best first and
ties by user id, whether the lists are chosen in arrays chunk by chunk or
sorted in a database on disk (lists too long to hold), on every set of
scores: ties, scores a few units in the last place apart (a saturated
model), one score, subnormal and huge ones, the widest range there is."""
import json
import math
import random
import sys

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from enclave.harness import RESOURCES
from enclave.reference.publication import at_least_percent
from enclave import strict_json
from worker_import import imported_from


def scores():
    """{audience type: {user: score}}: coarse scores (every cut among ties),
    continuous ones, missing and NaN scores side by side in one audience
    (one kind of missing score: after every number, among them by user id,
    in arrays as in the database), and NaN scores alone."""
    rng = random.Random(11)
    users = [f"u{i:03d}" for i in range(300)]
    return {
        "coarse": {u: round(rng.random(), 1) for u in rng.sample(users, 250)},
        "fine": {u: rng.random() for u in rng.sample(users, 200)},
        "missing": {u: (None if i % 9 == 0 else math.nan if i % 7 == 0 else round(rng.random(), 2))
                    for i, u in enumerate(rng.sample(users, 120))},
        "nan": {u: (math.nan if i % 11 == 0 else round(rng.random(), 2)) for i, u in enumerate(rng.sample(users, 90))},
        # A saturated scorer: every score 1.0 or the double just below it.
        "saturated": {u: rng.choice([1.0, 0.9999999999999999]) for u in rng.sample(users, 150)},
        "ulps": {u: rng.choice([0.7, 0.7000000000000001]) for u in rng.sample(users, 60)},
        "huge": {u: 1e16 for u in rng.sample(users, 3)},
        "single": {"u007": 0.25},
        # 100 users at 7 percent are 7 (the binary 100 * 0.07 is above 7), 25 at 28 percent 7.
        "hundred": {u: rng.random() for u in rng.sample(users, 100)},
        "quarter": {u: rng.random() for u in rng.sample(users, 25)},
        "subnormal": {u: rng.choice([0.0, 5e-324, 1e-323, -5e-324]) for u in rng.sample(users, 40)},
        "widest": {u: rng.choice([-sys.float_info.max, sys.float_info.max, 0.0, 1.0])
                   for u in rng.sample(users, 40)},
        # 625 users at 7.2 percent are exactly 45 and at 0.16 percent 1; the
        # doubles nearest to 7.2 and 0.16 lie above them (46 and 2).
        "fives": {f"v{i:03d}": rng.random() for i in range(625)},
    }


def expected_list(scored, reach):
    numbers = sorted((-s, u) for u, s in scored.items() if s is not None and not math.isnan(s))
    missing = sorted(u for u, s in scored.items() if s is None or math.isnan(s))
    ordered = [u for _, u in numbers] + missing
    return ordered[:at_least_percent(len(scored), reach)]


ACTIVATED = [("coarse", 10), ("coarse", 33), ("fine", 1), ("fine", 30), ("fine", 30), ("missing", 95),
             ("missing", 100), ("nan", 100), ("nan", 50), ("unscored", 20), ("saturated", 7), ("saturated", 50),
             ("ulps", 28), ("huge", 34), ("single", 1), ("subnormal", 56), ("widest", 30), ("hundred", 7), ("quarter", 28), ("fives", 7.2), ("fives", 0.16)]


@pytest.fixture(scope="module")
def audiences():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.steps.audiences") as (module,):
        yield module


@pytest.mark.parametrize("settings", [{}, {"_SCORED_CHUNK_ROWS": 17}, {"LISTS_IN_MEMORY": 0},
                                      {"LISTS_IN_MEMORY": 0, "_SCORED_CHUNK_ROWS": 17}],
                         ids=["arrays", "arrays-small-chunks", "database", "database-small-chunks"])
def test_activated_lists_are_the_best_scored(audiences, tmp_path, monkeypatch, settings):
    for name, value in settings.items():
        monkeypatch.setattr(audiences, name, value)
    table = scores()
    rows = [(u, t, s) for t, scored in table.items() for u, s in scored.items()]
    random.Random(5).shuffle(rows)
    scored_dir = tmp_path / "scored"
    scored_dir.mkdir()
    pq.write_table(pa.table({"user_id": [r[0] for r in rows], "audience_type": [r[1] for r in rows],
                             "score": pa.array([r[2] for r in rows], pa.float64())}),
                   scored_dir / "scored_users.parquet", row_group_size=100)
    activated = tmp_path / "activated.json"
    activated.write_text(json.dumps({"activated_audiences": [
        {"audience_type": t, "reach": r, "is_published": True} for t, r in ACTIVATED]}))
    out = tmp_path / "out"
    out.mkdir()
    audiences.pandas_activated_audiences(str(out), str(scored_dir), str(activated), str(out / "lists.json"))
    listed = strict_json.loads((out / "lists.json").read_text())["activated_audiences"]
    pairs = list(dict.fromkeys(ACTIVATED))  # a repeated pair gets one list
    assert [(e["audience_type"], e["reach"]) for e in listed] == pairs
    for entry, (audience_type, reach) in zip(listed, pairs):
        users = expected_list(table.get(audience_type, {}), reach)
        # The file's bytes: one id a line, each ended by "\n".
        assert (out / entry["users_file"]).read_bytes() == "".join(f"{u}\n" for u in users).encode(), entry
        assert entry["size"] == len(users)
    sizes = {(e["audience_type"], e["reach"]): e["size"] for e in listed}
    assert (sizes["hundred", 7], sizes["quarter", 28], sizes["fives", 7.2], sizes["fives", 0.16]) == (7, 7, 45, 1)


# Scored counts whose reach-level sizes lie at or just below a multiple of
# 100: 5,700 users at 7 percent are exactly 399 (the binary 5700 * 0.07
# rounds up to 400), 3,990 at 5 percent 199.5 (200 rounded up, but 100 from
# 199), 2,000 at 10 percent exactly 200, 333 users fill no level.
SIZED = {"exact399": 5_700, "half": 3_990, "whole": 2_000, "small": 333}


def test_reach_level_sizes(audiences, tmp_path):
    """Every level's size: the reach percent of the scored users rounded up
    exactly, then down to a multiple of 100."""
    scored_dir = tmp_path / "scored"
    scored_dir.mkdir()
    types = [t for t, n in SIZED.items() for _ in range(n)]
    pq.write_table(pa.table({"user_id": [f"u{i}" for i in range(len(types))], "audience_type": types,
                             "score": pa.array([0.5] * len(types), pa.float64())}),
                   scored_dir / "scored_users.parquet")
    audiences.pandas_audience_sizes(str(scored_dir), str(tmp_path / "out"))
    written = strict_json.loads((tmp_path / "out" / "audience_sizes.json").read_text())["audience_sizes"]
    assert [e["audience_type"] for e in written] == sorted(SIZED)
    for entry in written:
        scored = SIZED[entry["audience_type"]]
        assert entry["audience_sizes"] == [{"reach": r, "size": -(-scored * r // 100) // 100 * 100}
                                           for r in range(1, 31)], entry["audience_type"]
    sizes = {e["audience_type"]: {s["reach"]: s["size"] for s in e["audience_sizes"]} for e in written}
    assert (sizes["exact399"][7], sizes["half"][5], sizes["whole"][10]) == (300, 200, 200)


def test_a_saturated_audience_past_the_bound(audiences, tmp_path):
    """An audience whose list alone is longer than the lists held in arrays
    (so it is sorted in the database on disk, with no setting changed),
    every score 1.0 or the double below it: the best first, ties by id."""
    count = audiences.LISTS_IN_MEMORY + 1
    scored_dir, out = tmp_path / "scored", tmp_path / "out"
    scored_dir.mkdir()
    out.mkdir()
    ids = pa.array([f"u{i:06d}" for i in range(count)])
    scores = pa.array([0.9999999999999999 if i % 3 else 1.0 for i in range(count)], pa.float64())
    pq.write_table(pa.table({"user_id": ids, "audience_type": pa.array(["all"] * count), "score": scores}),
                   scored_dir / "scored_users.parquet")
    (tmp_path / "activated.json").write_text(json.dumps({"activated_audiences": [
        {"audience_type": "all", "reach": 100, "is_published": True}]}))
    audiences.pandas_activated_audiences(str(out), str(scored_dir), str(tmp_path / "activated.json"),
                                         str(out / "lists.json"))
    users = [f"u{i:06d}" for i in range(0, count, 3)] + [f"u{i:06d}" for i in range(count) if i % 3]
    assert (out / "users_001.csv").read_bytes() == "".join(f"{u}\n" for u in users).encode()


# Reaches that are no number: a list, an object, a text (even of digits),
# a boolean. Each is refused, naming its audience, on every path that reads
# an activated audience's reach; none is read as a number.
NOT_NUMBERS = [[10], {"percent": 10}, "50", True, False]


def _scored_forty(tmp_path):
    """(a folder of 40 scored users of "sports", an empty output folder)."""
    scored_dir, out = tmp_path / "scored", tmp_path / "out"
    scored_dir.mkdir()
    out.mkdir()
    pq.write_table(pa.table({"user_id": [f"u{i}" for i in range(40)], "audience_type": ["sports"] * 40,
                             "score": pa.array([i / 40 for i in range(40)], pa.float64())}),
                   scored_dir / "scored_users.parquet")
    return scored_dir, out


@pytest.mark.parametrize("reach", NOT_NUMBERS, ids=["list", "object", "text", "true", "false"])
def test_a_reach_that_is_no_number_is_refused(audiences, tmp_path, reach):
    scored_dir, out = _scored_forty(tmp_path)
    activated = tmp_path / "activated.json"
    activated.write_text(json.dumps({"activated_audiences": [
        {"audience_type": "sports", "activation_type": "lookalike", "reach": 10, "is_published": True},
        {"audience_type": "sports", "activation_type": "lookalike", "reach": reach, "is_published": True}]}))
    error = "The reach of the activated lookalike audience 'sports' is not a number"
    requested = tmp_path / "requested.json"
    requested.write_text(json.dumps({"audienceType": "sports", "reach": 10}))
    calls = {
        # The lookalike rooms' lists, and their retrieval.
        "lookalike lists": lambda: audiences.pandas_activated_audiences(str(out), str(scored_dir), str(activated),
                                                                        str(out / "lists.json")),
        "lookalike retrieval": lambda: audiences.copy_published_audience_users(
            str(activated), str(requested), str(out), str(out / "audience_users.csv")),
        # The media insights rooms' lists (from the SQLite tables), and a
        # retrieval of the lookalike audience of the other reach.
        "media insights lists": lambda: audiences.write_activated_audiences(str(out), str(scored_dir), str(activated),
                                                                            None, True),
        "media insights retrieval": lambda: audiences.write_requested_audience_users(
            audiences.RequestedAudience("sports", "lookalike", 50.0), str(activated), str(out),
            "activated_audience_users.json", str(out / "audience_users.csv"), False, None, None, None, True),
    }
    for name, call in calls.items():
        with pytest.raises(audiences.MediaVudError) as refused:
            call()
        assert refused.value.safe and refused.value.message == error, name
        assert not any(out.iterdir()), (name, list(out.iterdir()))


@pytest.mark.parametrize("out_of_range", [0, 150])
def test_of_two_refusals_the_reach_that_is_no_number_comes_first(audiences, tmp_path, out_of_range):
    """A reach out of (0, 100] and, in an entry after it or before it, one
    that is no number: the lists report the one that is no number."""
    scored_dir, out = _scored_forty(tmp_path)
    entries = [{"audience_type": "sports", "reach": out_of_range, "is_published": True},
               {"audience_type": "hats", "reach": "50", "is_published": True}]
    for order in (entries, entries[::-1]):
        activated = tmp_path / "activated.json"
        activated.write_text(json.dumps({"activated_audiences": order}))
        with pytest.raises(audiences.MediaVudError) as refused:
            audiences.pandas_activated_audiences(str(out), str(scored_dir), str(activated), str(out / "lists.json"))
        assert refused.value.safe and \
            refused.value.message == "The reach of the activated lookalike audience 'hats' is not a number"
        assert not any(out.iterdir())

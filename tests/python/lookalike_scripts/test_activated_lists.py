"""The activated lookalike lists of the lookalike rooms' pandas path: the
best-scored reach percent of each audience's scored users, best first and
ties by user id, whether the lists are chosen in arrays chunk by chunk or
sorted in a database on disk (lists too long to hold)."""
import json
import math
import random

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from enclave.harness import RESOURCES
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
    }


def expected_list(scored, reach):
    numbers = sorted((-s, u) for u, s in scored.items() if s is not None and not math.isnan(s))
    missing = sorted(u for u, s in scored.items() if s is None or math.isnan(s))
    ordered = [u for _, u in numbers] + missing
    return ordered[:math.ceil(len(scored) * reach / 100)]


ACTIVATED = [("coarse", 10), ("coarse", 33), ("fine", 1), ("fine", 30), ("fine", 30), ("missing", 95),
             ("missing", 100), ("nan", 100), ("nan", 50), ("unscored", 20)]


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
    listed = json.loads((out / "lists.json").read_text())["activated_audiences"]
    pairs = list(dict.fromkeys(ACTIVATED))  # a repeated pair gets one list
    assert [(e["audience_type"], e["reach"]) for e in listed] == pairs
    for entry, (audience_type, reach) in zip(listed, pairs):
        users = (out / entry["users_file"]).read_text().split()
        assert users == expected_list(table.get(audience_type, {}), reach), entry
        assert entry["size"] == len(users)

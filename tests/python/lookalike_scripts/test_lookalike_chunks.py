"""The lookalike worker package reads, writes and scores its tables a chunk
at a time: the same tables, with the chunks a few rows long, give the same
results as with chunks larger than the tables. The leaves repeat rows
across the chunks (the first row of a user, or of a user and scope, is the
one kept), and a fault in a later chunk is still refused.
"""
import json
import pathlib
import sqlite3

import pandas as pd
import pytest

from enclave.harness import unpack
from enclave.planted import audience_rows, csv_text, planted_rows
from worker_import import imported_from

ARCHIVE = pathlib.Path(__file__).resolve().parents[3] / "resources" / "lookalike_media" / "zv_media_vud_v2.tar.gz"
RUN_SECONDS = 10  # rough time of the module fixture
USERS = 400
EVALUATIONS = ["ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD"]
# Chunks of a few rows: every table spans many of them (the embeddings'
# rows of four fields one or two to a chunk, the scores moved seven at a
# time into the lists' database).
SMALL = {"CHUNK_ROWS": 7, "TRAINING_CHUNK_USERS": 13, "CSV_CHUNK_FIELDS": 7, "_SCORED_CHUNK_ROWS": 7}


def leaves():
    rows = planted_rows(USERS, 150, seed=3, missing_segments=True, app_scope=True, demographics="patterned")
    rows["demographics"] = [(u, a, g or "") for u, a, g in rows["demographics"]]
    # Repeats after the first chunks: the first rows stay.
    rows["demographics"].append(("u1", "65+", "x"))
    rows["embeddings"].append(("u2", "web", "9.0", "9.0"))
    rows["segments"] += rows["segments"][:5]
    rows["matching"] += [("u3", "m3"), (" u4 ", "m4"), ("u5", "")]
    rows["audiences"] = audience_rows(range(0, 100), range(380, 395), unmatched=5) + \
        [("m0", "sports"), ("m9", ""), ("", "sports")]
    return {name: csv_text(table) for name, table in rows.items()}


def run(root, zv, tables):
    """Runs the lookalike steps on the leaves; returns every output file's
    content (tables of the databases, frames of the Parquet files, JSON)."""
    data, out = root / "data", root / "out"
    data.mkdir()
    for name, text in tables.items():
        (data / name).write_text(text)
    node = {n: out / n for n in ("ingest", "relevant", "overlap", "insights", "training", "scored", "created",
                                 "sizes", "created_insights")}
    for directory in node.values():
        directory.mkdir(parents=True)
    activated = root / "activated.json"
    activated.write_text(json.dumps({"activated_audiences": [
        {"audience_type": "sports", "reach": 20, "is_published": True},
        {"audience_type": "tiny", "reach": 10, "is_published": True}]}))
    ingest, relevant = str(node["ingest"]), str(node["relevant"] / "relevant_users.db")
    segments, demographics = f"{ingest}/segments.db", f"{ingest}/demographics.db"
    zv.ingest_demographics(output_dir=ingest, csv_path=str(data / "demographics"))
    zv.ingest_segments(output_dir=ingest, csv_path=str(data / "segments"))
    zv.ingest_embeddings(output_dir=ingest, csv_path=str(data / "embeddings"))
    zv.ingest_audiences(output_dir=ingest, csv_path=str(data / "audiences"))
    zv.ingest_matching(output_dir=ingest, audiences_db_path=f"{ingest}/audiences.db",
                       matching_csv_path=str(data / "matching"))
    zv.compute_relevant_users(output_path=relevant, segments_path=segments, embeddings_path=f"{ingest}/embeddings.db")
    zv.compute_overlap_basic(output_dir=str(node["overlap"]), overlap_db_path=str(node["overlap"] / "overlap.db"),
                             relevant_users_path=relevant, audiences_path=f"{ingest}/audiences.db",
                             matching_path=f"{ingest}/matching.db")
    insights = dict(segments_path=segments, relevant_users_path=relevant, demographics_path=demographics,
                    round_floats_to=3, min_postmatch_postround_segment_size=5, store_results_as_csv=True,
                    round_counts_to=5)
    zv.prepare_advertiser_data(db_path=str(node["insights"] / "db.db"), audiences_path=f"{ingest}/audiences.db",
                               matching_path=f"{ingest}/matching.db")
    zv.compute_data_insights(db_path=str(node["insights"] / "db.db"), output_dir=str(node["insights"]),
                             min_overlap_size_in_statistics=20, drop_na_segments=False, **insights)
    zv.prepare_training_data(db_path=None, output_dir=str(node["training"]), demographics_path=demographics,
                             embeddings_path=f"{ingest}/embeddings.db", segments_path=segments, matching_path=None,
                             relevant_users_path=relevant, overlap_path=str(node["overlap"] / "overlap.db"))
    zv.score_users(output_dir=str(node["scored"]), training_data_dir=str(node["training"]),
                   pre_scope_merge_evaluations=EVALUATIONS, post_scope_merge_evaluations=EVALUATIONS)
    zv.create_activated_audiences(output_dir=str(node["created"]), scored_users_dir=str(node["scored"]),
                                  activated_audiences_path=str(activated),
                                  config_output_path=str(node["created"] / "activated_audience_users.json"))
    zv.compute_audience_sizes(scored_users_dir=str(node["scored"]), output_dir=str(node["sizes"]))
    zv.prepare_advertiser_data_for_created_audiences(
        db_path=str(node["created_insights"] / "db.db"), output_dir=str(node["created_insights"]),
        created_audiences_dir=str(node["created"]),
        created_audiences_config_path=str(node["created"] / "activated_audience_users.json"))
    zv.compute_data_insights(db_path=str(node["created_insights"] / "db.db"),
                             output_dir=str(node["created_insights"]), min_overlap_size_in_statistics=0,
                             drop_na_segments=True, **insights)
    return {str(path.relative_to(out)): read(path) for path in sorted(out.rglob("*")) if path.is_file()}


def read(path):
    if path.suffix == ".db":
        with sqlite3.connect(path) as db:
            names = [n for n, in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
            return {n: db.execute(f'SELECT * FROM "{n}"').fetchall() for n in names}
    if path.suffix == ".parquet":
        return pd.read_parquet(path)
    return path.read_bytes()


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    root = unpack(ARCHIVE.read_bytes(), tmp_path_factory.mktemp("package"))
    with imported_from(root, "zv_media_vud.families.lookalike_media", "zv_media_vud.io.frames",
                       "zv_media_vud.steps.training", "zv_media_vud.io.ingestion",
                       "zv_media_vud.steps.audiences") as modules:
        yield modules


@pytest.fixture(scope="module")
def runs(package, tmp_path_factory):
    """{"whole": outputs, "small": outputs}: the steps with the chunks as
    shipped, and with SMALL chunks."""
    zv, *modules = package
    results = {"whole": run(tmp_path_factory.mktemp("whole"), zv, leaves())}
    shipped = {name: getattr(module, name) for module in modules for name in SMALL if hasattr(module, name)}
    assert set(shipped) == set(SMALL)
    try:
        for module in modules:
            for name, value in SMALL.items():
                if hasattr(module, name):
                    setattr(module, name, value)
        results["small"] = run(tmp_path_factory.mktemp("small"), zv, leaves())
    finally:
        for module in modules:
            for name in SMALL:
                if name in vars(module):
                    setattr(module, name, shipped[name])
    return results


def test_small_chunks_give_the_same_outputs(runs):
    whole, small = runs["whole"], runs["small"]
    assert sorted(whole) == sorted(small)
    for name, content in whole.items():
        if isinstance(content, pd.DataFrame):
            pd.testing.assert_frame_equal(content, small[name], obj=name)
        else:
            assert content == small[name], name
    # The scoring read its training data a row group of 13 users at a time.
    scored = small["scored/scored_users.parquet"]
    assert "sports" in set(scored.audience_type) and len(scored) > 13


def test_first_rows_kept_and_the_ingestion_report(runs):
    out = runs["small"]
    demographics = dict((u, (a, g)) for u, a, g in out["ingest/demographics.db"]["demographics"])
    assert len(demographics) == USERS and demographics["u1"] == ("18-24", "f") and demographics["u0"][1] is None
    embeddings = out["ingest/embeddings.db"]["embeddings"]
    assert len(embeddings) == USERS + USERS // 2
    assert [r for r in embeddings if r[:2] == ("u2", "web")][0][2] != 9.0
    segments = out["ingest/segments.db"]["segments"]
    assert len(segments) == len(set(segments)) == 3 * USERS + USERS // 10
    assert ("u0", None) in segments
    matching = out["ingest/matching.db"]["matching"]
    assert len(matching) == USERS and ("u4", "m4") in matching
    report = json.loads(out["ingest/report.json"])
    assert report == {
        "num_rows_read": 123, "num_rows_ingested": 121, "num_rows_dropped": 2,
        "dropped": [{"reason": "no matching id", "num_rows": 1}, {"reason": "duplicate row", "num_rows": 1}],
        # The row without an audience type is kept, as on every engine, and
        # named by no lookalike step (the seed sizes below).
        "audiences": [{"audience_type": "sports", "num_matching_ids": 105},
                      {"audience_type": "tiny", "num_matching_ids": 15},
                      {"audience_type": None, "num_matching_ids": 1}]}
    relevant = [u for u, in out["relevant/relevant_users.db"]["relevant_users"]]
    assert relevant == sorted(f"u{i}" for i in range(USERS))
    info = json.loads(out["training/training_data.json"])
    assert info["seed_sizes"] == {"sports": 100, "tiny": 15} and info["scopes"] == ["app", "web"]
    training_data = out["training/training_data.parquet"]
    assert list(training_data.user_id) == relevant
    assert training_data.loc[training_data.user_id == "u1", "age_0"].item() == 1.0


@pytest.mark.parametrize("table, rows, error", [
    ("embeddings", [("u1", "web", "0.5", "1.0")] * 20 + [("u9", "web", "0.5", "high")],
     "The embeddings table holds a value that is not a number"),
    ("segments", [("u1", "s1")] * 20 + [("u9", 's"1')],
     "A table is not valid CSV: a quote that does not enclose a whole field (line 21)"),
    ("embeddings", [], "The embeddings table needs a user id, a scope and at least one value per row"),
])
def test_a_fault_in_any_chunk_is_refused(package, tmp_path, table, rows, error):
    zv, frames, _, ingestion, _ = package
    leaf = tmp_path / table
    leaf.write_text(csv_text(rows))
    shipped = frames.CHUNK_ROWS, ingestion.CSV_CHUNK_FIELDS
    frames.CHUNK_ROWS, ingestion.CSV_CHUNK_FIELDS = 7, 8
    try:
        with pytest.raises(zv.MediaVudError) as raised:
            getattr(zv, f"ingest_{table}")(output_dir=str(tmp_path / "out"), csv_path=str(leaf))
    finally:
        frames.CHUNK_ROWS, ingestion.CSV_CHUNK_FIELDS = shipped
    assert str(raised.value).startswith(error)
    assert not list((tmp_path / "out").iterdir())  # nothing written, in part or whole

"""The scripts of audience builder rooms of version 0, which ingest every
uploaded dataset themselves, run from a compiled room's node bytes on small
tables: the four ingestions of their own, then the nodes
that read what they wrote (relevant users, overlap, data attributes). The
later nodes are the same texts as in the other versions apart from the
paths they read (test_ab_media_work.py runs them all)."""
import pytest

from ab_compile import compile_room, stored_room
from .test_ab_media_scripts import ALL
from .ab_work import SPORTS, TINY, USERS, Enclave, assert_ok, run_stage, tables, uploads

RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)


@pytest.fixture(scope="module")
def enclave(kvl, messages, tmp_path_factory):
    root = tmp_path_factory.mktemp("ab_legacy_enclave")
    # Blanks around the matching table's ids are dropped, rows without a user id too.
    room = compile_room(kvl, messages, stored_room("v0", ALL))
    e = Enclave(room, root / "v0", uploads(root / "tables", tables(root / "tables")))
    e.version = "v0"
    # The embeddings ingestion is the script of every version.
    first = run_stage([(e, n, {}) for n in ("ingest_demographics", "ingest_segments", "ingest_audiences",
                                            "ingest_matching")])
    second = run_stage([(e, n, {}) for n in ("compute_relevant_users", "compute_overlap", "get_data_attributes")])
    assert_ok({**first, **second})
    return e


def test_ingestions_write_what_the_other_nodes_read(enclave):
    e = enclave
    matching = e.parquet("ingest_matching", "matching.parquet")
    assert sorted(matching.columns) == ["matching_id", "user_id"] and len(matching) == USERS
    assert set(matching.user_id) == {f"u{i}" for i in range(USERS)}
    demographics = e.parquet("ingest_demographics", "demographics.parquet")
    assert list(demographics.columns) == ["user_id", "age", "gender"] and len(demographics) == USERS
    assert set(e.parquet("ingest_segments", "segments.parquet").segment) >= {"s_sport", "s_garden"}
    audiences = e.parquet("ingest_audiences", "audiences.parquet")
    assert len(audiences) == len(SPORTS) + 50 + len(TINY)
    report = e.json("ingest_audiences", "report.json")
    assert report["num_rows_ingested"] == len(audiences) and report["num_rows_dropped"] == 0
    assert [a["audience_type"] for a in report["audiences"]] == ["sports", "tiny"]


def test_nodes_reading_the_ingested_tables(enclave):
    e = enclave
    assert len(e.parquet("compute_relevant_users", "relevant_users.parquet")) == USERS
    overlap = e.parquet("compute_overlap", "overlap.parquet")
    assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SPORTS)
    attributes = {a["attribute"]: a for a in e.json("get_data_attributes", "attributes.json")["attributes"]}
    assert attributes["age"]["values"] == ["18-24", "25-34"] and "s_sport" in attributes["segments"]["values"]


def test_ingestion_of_a_missing_upload_writes_nothing(enclave):
    done = enclave.run("ingest_segments", name="no_segments", mounted=False)
    assert done.returncode == 0, done.stderr[-2000:]
    assert not any(enclave.outputs.pop("no_segments").iterdir())

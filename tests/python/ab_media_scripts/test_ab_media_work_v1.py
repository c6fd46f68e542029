"""The audience builder worker scripts of versions 0 and 1, every node, as the
enclave runs them: the rooms ingest the raw uploads themselves, then every
node reads what the ingestions wrote (the nodes and checks are in
ab_work.py). Version 0 places version 1's texts over a package of its own,
so both rooms run whole, each on a test worker of its own."""
from .ab_work import SPORTS, TINY, USERS, enclaves_fixture
from .ab_work import (test_audience_listings_of_the_room,  # noqa: F401 (collected here)
                      test_audience_user_lists_and_the_lookalike_model, test_every_file_read_is_written,
                      test_ingestion_relevant_users_and_attributes,
                      test_insights_follow_the_minimum_sizes_and_rounding,
                      test_model_evaluation_of_every_type_and_its_report, test_overlap_with_minimum_size_and_noise,
                      test_retrievals_and_estimates, test_triggers_copy_the_user_lists)

RUN_SECONDS = 60  # rough time of the longest unit of work here (the workers start it early)
SPREAD = "enclaves"


enclaves = enclaves_fixture(("v0", "v1"), apart=True)


def test_ingestions_write_what_the_other_nodes_read(enclaves):
    for e in enclaves.values():
        # Blanks around the matching table's ids are dropped, rows without a user id too.
        matching = e.parquet("ingest_matching", "matching.parquet")
        assert sorted(matching.columns) == ["matching_id", "user_id"] and len(matching) == USERS
        assert set(matching.user_id) == {f"u{i}" for i in range(USERS)}
        demographics = e.parquet("ingest_demographics", "demographics.parquet")
        assert list(demographics.columns) == ["user_id", "age", "gender"] and len(demographics) == USERS
        assert set(e.parquet("ingest_segments", "segments.parquet").segment) >= {"s_sport", "s_garden"}
        audiences = e.parquet("ingest_audiences", "audiences.parquet")
        assert len(audiences) == len(SPORTS) + 50 + len(TINY)
        # What the room's report node copies out.
        report = e.json("ingest_audiences", "report.json")
        assert report["num_rows_ingested"] == len(audiences) and report["num_rows_dropped"] == 0
        assert [a["audience_type"] for a in report["audiences"]] == ["sports", "tiny"]


def test_ingestion_of_a_missing_upload_writes_nothing(enclaves):
    for e in enclaves.values():
        done = e.run("ingest_segments", name="no_segments", mounted=False)
        assert done.returncode == 0, done.stderr[-2000:]
        assert not any(e.outputs.pop("no_segments").iterdir())

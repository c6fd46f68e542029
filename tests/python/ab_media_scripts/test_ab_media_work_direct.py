"""The audience builder worker package of version 7 called directly in one
Spark session, on the relevant users its nodes computed (the checks are in
ab_work.py)."""
import pytest

from .ab_work import ALL, assert_ok, enclave, run_stage
from .ab_work import test_direct_noise_hidden_values_and_rule_based_audiences  # noqa: F401 (collected here)

RUN_SECONDS = 70  # rough time of the longest unit of work here (the workers start it early)


@pytest.fixture(scope="module")
def enclaves(kvl, messages, tmp_path_factory):
    e = enclave(kvl, messages, tmp_path_factory.mktemp("ab_direct"), "v7", ALL + ["ENABLE_RULE_BASED_AUDIENCES"])
    for node in ("ingest_embeddings", "compute_relevant_users"):
        assert_ok(run_stage([(e, node, {})]))
    return {"v7": e}

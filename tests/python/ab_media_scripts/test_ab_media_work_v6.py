"""The audience builder worker scripts of version 6, every node, and the first
nodes of versions 4 and 5 beside them, as the enclave runs them (the nodes
and checks are in ab_work.py)."""
import pytest

from .ab_work import FIRST_NODES_ONLY, enclaves_of
from .ab_work import (test_audience_listings_of_the_room,  # noqa: F401 (collected here)
                      test_audience_user_lists_and_the_lookalike_model, test_every_file_read_is_written,
                      test_first_nodes_of_versions_4_and_5, test_ingestion_relevant_users_and_attributes,
                      test_insights_follow_the_minimum_sizes_and_rounding,
                      test_model_evaluation_of_every_type_and_its_report, test_overlap_with_minimum_size_and_noise,
                      test_retrievals_and_estimates, test_triggers_copy_the_user_lists)

RUN_SECONDS = 120  # rough time of the longest unit of work here (the workers start it early)


@pytest.fixture(scope="module")
def built(kvl, messages, tmp_path_factory):
    return enclaves_of(kvl, messages, tmp_path_factory.mktemp("ab_enclave"), ("v6",), FIRST_NODES_ONLY)


@pytest.fixture(scope="module")
def enclaves(built):
    return built[0]


@pytest.fixture(scope="module")
def first_nodes(built):
    return built[1]

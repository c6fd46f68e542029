"""The audience builder worker scripts of versions 4 and 5, every node, as the
enclave runs them: version 6's texts (version 4's publisher listing apart)
over each version's own package (the nodes and checks are in ab_work.py)."""
from .ab_work import enclaves_fixture
from .ab_work import (test_audience_listings_of_the_room,  # noqa: F401 (collected here)
                      test_audience_user_lists_and_the_lookalike_model, test_every_file_read_is_written,
                      test_ingestion_relevant_users_and_attributes,
                      test_insights_follow_the_minimum_sizes_and_rounding,
                      test_model_evaluation_of_every_type_and_its_report, test_overlap_with_minimum_size_and_noise,
                      test_retrievals_and_estimates, test_triggers_copy_the_user_lists)

RUN_SECONDS = 150  # rough time of the longest unit of work here (the workers start it early)


enclaves = enclaves_fixture(("v4", "v5"))

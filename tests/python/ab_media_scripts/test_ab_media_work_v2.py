"""The audience builder worker scripts of version 2, every node, as the
enclave runs them (the nodes and checks are in ab_work.py); version 3 places
the same scripts, package, mounts and commands, which is checked here, so
one run serves both."""
from ab_compile import compile_room, stored_room
from .ab_work import enclaves_fixture
from .ab_work import (test_audience_listings_of_the_room,  # noqa: F401 (collected here)
                      test_audience_user_lists_and_the_lookalike_model, test_every_file_read_is_written,
                      test_ingestion_relevant_users_and_attributes,
                      test_insights_follow_the_minimum_sizes_and_rounding,
                      test_model_evaluation_of_every_type_and_its_report, test_overlap_with_minimum_size_and_noise,
                      test_retrievals_and_estimates, test_triggers_copy_the_user_lists)
from .test_ab_media_scripts import ALL, scripts_of

RUN_SECONDS = 120  # rough time of the longest unit of work here (the workers start it early)


enclaves = enclaves_fixture(("v2",))


def test_version_3_runs_what_version_2_runs(kvl, messages):
    v2, v3 = (compile_room(kvl, messages, stored_room(v, ALL + ["ENABLE_RULE_BASED_AUDIENCES"])) for v in ("v2", "v3"))
    scripts = scripts_of(v2)
    assert scripts == scripts_of(v3) and scripts
    assert v2.static_content("zv_media_vud") == v3.static_content("zv_media_vud")
    assert v2.static_content("config.json") == v3.static_content("config.json")
    for script in scripts:
        node = script[:-len("_script.py")] if script.endswith(".py") else script[:-len("_script")]
        assert v3.image(node).command == v2.image(node).command and v3.mounts(node) == v2.mounts(node), node

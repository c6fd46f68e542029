import os
import sys

import pytest

# The sanitizer pass runs the suite against an in-place build; make sure the
# package that gets imported is the one that pass built.
_inplace = os.environ.get("KVL_EXPECT_INPLACE")
if _inplace:
    sys.path.insert(0, _inplace)


def pytest_configure(config):
    """The seed of the generated uploads, drawn once here where the run asks
    for a random one (the test workers inherit it)."""
    from enclave import generated

    generated.choose_seed()


def pytest_report_header(config):
    from enclave import generated

    return (f"generated uploads: seed {generated.seed()} (set {generated.SEED_VARIABLE} to another seed, "
            "or to \"random\")")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed test names the seed of the generated uploads, so that a run
    with KVL_UPLOAD_SEED set to it repeats the uploads."""
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        from enclave import generated

        report.sections.append(("generated uploads", f"seed {generated.seed()}: run with "
                                                     f"{generated.SEED_VARIABLE}={generated.seed()} to repeat them"))


@pytest.fixture(scope="session")
def kvl():
    from velmora_vud_compiler import _kvl_py

    if _inplace:
        assert _kvl_py.__file__.startswith(_inplace), _kvl_py.__file__
    return _kvl_py


@pytest.fixture(scope="session")
def messages():
    """Message classes of the low-level packages, read by the protobuf runtime."""
    import compiled_rooms

    return compiled_rooms.message_classes()


@pytest.fixture(scope="session", autouse=True)
def _shared_spark_session():
    """The local Spark session the enclave scripts of this test process share
    (started by the first script that opens one) is stopped at the end."""
    yield
    import script_run

    script_run.stop_shared_session()


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    """How the test workers (pytest-xdist, `--dist loadgroup`) share the tests.

    A worker takes a test file at a time, so that its module fixtures are
    made once. A file that sets `SPREAD = "tests"` hands out its tests one by
    one, and one that names a parametrized module fixture (`SPREAD =
    "enclave"`) hands out the tests of each of that fixture's values
    together, its other tests one by one. The workers start with the files
    that take longest: a file gives the rough time of its longest unit of work
    on one worker as `RUN_SECONDS`, and the files without one follow in their
    own order.
    """
    def group(item):
        spread = getattr(getattr(item, "module", None), "SPREAD", None)
        path = item.nodeid.split("::")[0]
        if spread is None:
            return path
        callspec = getattr(item, "callspec", None)
        if spread != "tests" and callspec is not None and spread in callspec.params:
            return f"{path}:{callspec.params[spread]}"  # (xdist reads no name ending in "]")
        return None

    for item in items:
        name = group(item)
        if name is not None:
            item.add_marker(pytest.mark.xdist_group(name))
    items.sort(key=lambda item: -getattr(getattr(item, "module", None), "RUN_SECONDS", 0))

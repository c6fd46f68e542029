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


# ---- the false-failure chances of the statistical checks (enclave/figures.py)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    """The ledger files what a check spends under the test file running."""
    from enclave import figures

    figures.LEDGER_CONTEXT = item.nodeid.split("::")[0]
    yield
    figures.LEDGER_CONTEXT = ""


def _ledger_terms(ledger):
    return [{"check": check, "file": file, "times": times, "chance": chance}
            for (check, file), (times, chance) in ledger.items()]


def pytest_sessionfinish(session, exitstatus):
    """A test worker hands its ledger to the controller (pytest-xdist's
    workeroutput); the controller, or a run without workers, sums every
    ledger and fails the run whose checks spent COMMAND_BUDGET or more."""
    from enclave import figures

    config = session.config
    if hasattr(config, "workeroutput"):
        config.workeroutput["ledger"] = _ledger_terms(figures.LEDGER)
        return
    terms = getattr(config, "_ledger_terms", []) + _ledger_terms(figures.LEDGER)
    config._ledger_terms = terms
    total = sum(t["chance"] for t in terms)
    if total >= figures.COMMAND_BUDGET and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
    config._ledger_total = total


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    terms = getattr(node, "workeroutput", {}).get("ledger", [])
    node.config._ledger_terms = getattr(node.config, "_ledger_terms", []) + terms


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    """The sum of the statistical checks' false-failure chances of the run,
    and its largest terms."""
    from enclave import figures

    terms = getattr(config, "_ledger_terms", None)
    if not terms:
        return
    merged = {}
    for t in terms:
        entry = merged.setdefault((t["check"], t["file"]), [0, 0.0])
        entry[0] += t["times"]
        entry[1] += t["chance"]
    by_check = {}
    for (check, _), (times, chance) in merged.items():
        entry = by_check.setdefault(check, [0, 0.0])
        entry[0] += times
        entry[1] += chance
    total = sum(chance for _, chance in merged.values())
    write = terminalreporter.write_line
    terminalreporter.section("false-failure chances of the statistical checks")
    for check, (times, chance) in sorted(by_check.items(), key=lambda kv: -kv[1][1]):
        write(f"{chance:10.3g}  {times:6d} x  {check}")
    write("largest terms (check, test file):")
    for (check, file), (times, chance) in sorted(merged.items(), key=lambda kv: -kv[1][1])[:10]:
        write(f"{chance:10.3g}  {times:6d} x  {check}  {file}")
    verdict = "below" if total < figures.COMMAND_BUDGET else "NOT below"
    write(f"sum {total:.3g}: {verdict} the budget of {figures.COMMAND_BUDGET:g} a test command may spend",
          red=total >= figures.COMMAND_BUDGET, bold=True)
    if total >= figures.COMMAND_BUDGET:
        write("the run fails: its statistical checks could fail a right build by chance too often "
              "(tests/python/enclave/figures.py sizes each)", red=True)

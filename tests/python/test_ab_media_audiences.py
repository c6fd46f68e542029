# Audience definitions of audience builder rooms: which audiences a target
# depends on, whether it depends on a lookalike audience, and the parameter
# payloads of its computations.
import json
import os
import time

import pytest

SPREAD = "tests"  # the test workers take these tests one by one
RUN_SECONDS = 40  # rough time of the longest unit of work here (the workers start it early)

APU = "ALL_PUBLISHER_USERS"
DEPS_PREFIX = "Failed to get audience dependencies: "
LAL_PREFIX = "Failed to determine if audience depends on lookalike audience for Audience Builder VUD: "
PAYLOADS_PREFIX = "Failed to get parameter payloads: "


def adv(id, **extra):
    return {"kind": "advertiser", "id": id, "audience_type": "t-" + id, **extra}


def lal(id, source, reach=10, **extra):
    return {"kind": "lookalike", "id": id, "source_ref": source, "reach": reach, **extra}


def rule(id, source, *combine, **extra):
    a = {"kind": "rulebased", "id": id, "source_ref": source, **extra}
    if combine:
        a["combine"] = [{"operator": "union", "source_ref": c, "filters": None} for c in combine]
    return a


def texts(*audiences):
    return [json.dumps(a) for a in audiences]


CHAIN = [rule("A", "B"), lal("B", "C"), adv("C")]

# (audiences, target, dependencies, depends on a lookalike)
DEPENDENCY_CASES = [
    pytest.param(CHAIN, "A", {"B", "C"}, True, id="rule-on-lookalike-on-advertiser"),
    pytest.param(CHAIN, "B", {"C"}, True, id="lookalike-target"),
    pytest.param(CHAIN, "C", set(), False, id="advertiser-target"),
    pytest.param([rule("R", APU)], "R", set(), False, id="rule-on-all-publisher-users"),
    pytest.param([lal("L", APU)], "L", set(), True, id="lookalike-itself"),
    pytest.param([rule("T", "A", "A"), rule("A", "B", "B"), adv("B")], "T", {"A", "B"}, False,
                 id="two-paths-reported-once"),
    pytest.param([rule("T", "X"), adv("X"), lal("X", "Y"), adv("Y")], "T", {"X", "Y"}, True,
                 id="later-duplicate-decides"),
    pytest.param([adv("A")], APU, set(), None, id="reserved-target"),
    pytest.param([adv(APU), rule("R", APU)], "R", set(), False, id="reserved-id-never-walked"),
]


@pytest.mark.parametrize("audiences, target, expected, lookalike", DEPENDENCY_CASES)
def test_dependencies_and_lookalike(kvl, audiences, target, expected, lookalike):
    got = kvl.get_audience_dependencies(target, texts(*audiences))
    assert isinstance(got, list) and sorted(got) == sorted(set(got))
    assert set(got) == expected
    if lookalike is not None:
        assert kvl.does_audience_depend_on_lookalike_audience(target, texts(*audiences)) is lookalike


# (audiences, target, error of every operation)
FAULT_CASES = [
    pytest.param([adv("A")], "Z", "Audience with id 'Z' not found", id="unknown-target"),
    pytest.param([], "Z", "Audience with id 'Z' not found", id="empty-list"),
    # Checked below every audience nobody names, before any walk.
    pytest.param([adv("A"), rule("R", "missing")], "A", "Audience with id 'missing' not found",
                 id="dangling-source-elsewhere"),
    pytest.param([adv("A"), rule("R", "A", "gone")], "A", "Audience with id 'gone' not found",
                 id="dangling-combinator"),
    pytest.param([rule("T", "X"), rule("X", "T")], "T", "Node with id 'T' cannot be referenced",
                 id="two-cycle-back-to-target"),
    pytest.param([rule("T", "T")], "T", "Node with id 'T' cannot be referenced", id="self-reference"),
    pytest.param([rule("T", APU, "X"), rule("X", APU, "T")], "T", "Node with id 'T' cannot be referenced",
                 id="cycle-through-combinators"),
]


@pytest.mark.parametrize("audiences, target, error", FAULT_CASES)
def test_faults_of_the_walk(kvl, audiences, target, error):
    for fn, prefix in [(kvl.get_audience_dependencies, DEPS_PREFIX),
                       (kvl.does_audience_depend_on_lookalike_audience, LAL_PREFIX),
                       (kvl.get_parameter_payloads, PAYLOADS_PREFIX)]:
        with pytest.raises(OSError) as info:
            fn(target, texts(*audiences))
        assert info.value.args == (prefix + error,)


def test_reserved_target_without_audience(kvl):
    with pytest.raises(OSError) as info:
        kvl.does_audience_depend_on_lookalike_audience(APU, texts(adv("A")))
    assert info.value.args == (LAL_PREFIX + f"Audience with id '{APU}' does not exist",)
    with pytest.raises(OSError) as info:
        kvl.get_parameter_payloads(APU, texts(adv("A")))
    assert info.value.args == (PAYLOADS_PREFIX + f"Audience with id '{APU}' not found",)


def test_stop_cycles_that_do_not_pass_the_target(kvl):
    # X and Y name each other through combinators below the target: the walk
    # ends, both are dependencies.
    audiences = texts(rule("T", "X"), rule("X", APU, "Y"), rule("Y", APU, "X"))
    assert set(kvl.get_audience_dependencies("T", audiences)) == {"X", "Y"}
    assert kvl.does_audience_depend_on_lookalike_audience("T", audiences) is False


def test_long_chain_and_deep_diamond_finish_quickly(kvl):
    n = 100_000
    chain = [adv("a0")] + [rule(f"a{i}", f"a{i - 1}") for i in range(1, n)]
    start = time.monotonic()
    deps = kvl.get_audience_dependencies(f"a{n - 1}", texts(*chain))
    assert len(deps) == n - 1
    assert kvl.does_audience_depend_on_lookalike_audience(f"a{n - 1}", texts(*chain)) is False
    # Every level names the level below twice (source and combinator): the
    # number of paths doubles per level.
    depth = 2_000
    diamond = [adv("d0")] + [rule(f"d{i}", f"d{i - 1}", f"d{i - 1}") for i in range(1, depth)]
    payloads = json.loads(kvl.get_parameter_payloads(f"d{depth - 1}", texts(*diamond)))
    assert len(payloads["generate"]["audiences"]) == depth
    # A walk that is not linear in the audiences (or the paths) takes far
    # longer than this; the sanitizer build runs about 15 times slower.
    limit = 200 if os.environ.get("KVL_EXPECT_INPLACE") else 20
    assert time.monotonic() - start < limit


def test_cycle_in_a_long_list_ends(kvl):
    n = 50_000
    ring = [rule(f"r{i}", APU, f"r{(i + 1) % n}") for i in range(n)]
    with pytest.raises(OSError) as info:
        kvl.get_audience_dependencies("r0", texts(*ring))
    assert info.value.args == (DEPS_PREFIX + "Node with id 'r0' cannot be referenced",)


def stripped(a):
    """An audience as payloads write it: every field, absent ones null."""
    keys = {"advertiser": ["id", "audience_type", "audience_size", "mutable"],
            "lookalike": ["id", "source_ref", "reach", "exclude_seed_audience", "mutable"],
            "rulebased": ["id", "source_ref", "filters", "combine", "mutable"]}[a["kind"]]
    out = {"kind": a["kind"]}
    for k in keys:
        out[k] = None if k == "mutable" else a.get(k)
    return out


MUT = {"mutable": {"name": "n", "status": "published", "created_at": "2024"}}
SPLIT = [rule("T", "L"), lal("L", "S", **MUT), rule("S", "A", "B"), adv("A", **MUT), adv("B", audience_size=3)]

# (audiences, target, generate (target, ids), lal (target, ids) or None)
PAYLOAD_CASES = [
    pytest.param([adv("A", **MUT)], "A", ("A", ["A"]), None, id="advertiser"),
    pytest.param(SPLIT, "T", ("S", ["A", "B", "S"]), ("T", ["L", "T"]), id="split-at-lookalike"),
    pytest.param(SPLIT, "L", ("S", ["A", "B", "S"]), ("L", ["L"]), id="lookalike-target"),
    pytest.param([rule("T", "L", "A"), lal("L", "A"), adv("A")], "T", ("A", ["A"]), ("T", ["A", "L", "T"]),
                 id="around-and-through-the-lookalike"),
    pytest.param([rule("R", "B2", "B10", "AB", "A"), adv("B2"), adv("B10"), adv("AB"), adv("A")], "R",
                 ("R", ["A", "AB", "B10", "B2", "R"]), None, id="byte-order-of-ids"),
]


@pytest.mark.parametrize("audiences, target, generate, lal_part", PAYLOAD_CASES)
def test_parameter_payloads(kvl, audiences, target, generate, lal_part):
    text = kvl.get_parameter_payloads(target, texts(*audiences))
    by_id = {a["id"]: a for a in audiences}

    def payload(part):
        t, ids = part
        return {"target_ref": t, "audiences": [stripped(by_id[i]) for i in ids]}

    expected = {"generate": payload(generate), "lal": payload(lal_part) if lal_part else None}
    assert json.loads(text) == expected
    assert text == json.dumps(expected, separators=(",", ":"))


def test_lookalike_seeded_from_all_publisher_users(kvl):
    with pytest.raises(OSError) as info:
        kvl.get_parameter_payloads("T", texts(rule("T", "L"), lal("L", APU)))
    assert info.value.args == (PAYLOADS_PREFIX + f"Audience with id '{APU}' not found",)


BAD_AUDIENCES = ["", "5", "{}", '{"kind":"Advertiser","id":"a","audience_type":"t"}', '["advertiser","a","t"]',
                 '{"kind":"lookalike","id":"l","source_ref":"a","reach":-1}',
                 '{"kind":"advertiser","id":"a","audience_type":"t"} x']


@pytest.mark.parametrize("bad", BAD_AUDIENCES)
def test_unreadable_audience_is_reported_alone(kvl, bad):
    good = json.dumps(adv("A"))
    for fn in [kvl.get_audience_dependencies, kvl.does_audience_depend_on_lookalike_audience,
               kvl.get_parameter_payloads]:
        with pytest.raises(OSError) as info:
            fn("A", [good, bad])
        assert info.value.args == ("Failed to convert audience",)


def test_audience_list_must_be_a_list(kvl):
    with pytest.raises(BaseException) as info:
        kvl.get_audience_dependencies("A", json.dumps(adv("A")))
    assert "Can't extract `str` to `Vec`" in str(info.value)

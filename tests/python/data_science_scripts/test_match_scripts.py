"""The matching script and the Snowflake download script of data science
rooms, run as the enclave runs them: the texts of a compiled room's static
nodes, mounted where their containers mount them, over small tables, with
the stand-ins of the enclave's utility package and of the Snowflake
connector."""
import csv
import hashlib
import io
import json
import math
import os
import pathlib

import pytest
from scipy.stats import binom

import compiled_rooms
import ds_rooms as d
from enclave import generated
from enclave.figures import (LAW_DRAWS, check_draw_moments, check_noise_distribution, check_noise_fresh,
                             check_noise_independent, check_noise_signs, spend, zero_share_threshold)
from enclave.reference import data_science as reference
from enclave.harness import ENCLAVE_STAND_IN, Container, resource_text

STAND_IN = pathlib.Path(__file__).resolve().parent / "stand_in"
PYTHONPATH = os.pathsep.join((str(STAND_IN), str(ENCLAVE_STAND_IN)))
TEMPLATE = "data_science/shared/match.py.in"
INT64, STRING, FLOAT64 = 0, 1, 2

# sha256 of the placed texts: the matching script, and the Snowflake download
# script of the versions that import from Snowflake.
MATCH_DS = "70d45ddcd00b5438a0dcdfe8851524ac5f0017184cbff2ed99202f55a4ee5243"
SNOWFLAKE = "a11bcf4978fbab245772a56c7b2b3b3ff87d873b7c9386c98f16f4aad7c3d1f7"
PLACED = {version: (MATCH_DS, SNOWFLAKE if version in d.SNOWFLAKE_VERSIONS else None) for version in d.VERSIONS}
# Version 10 places version 9's texts (its nodes are version 9's); the
# template serves no version 10 of its own.
PLACED_TEMPLATE_VERSION = {"v10": 9}
# The version-6 text, which suffixes overlapping names with the table's name.
MATCH_TABLE_SUFFIX = "16e3af45980f1ad65e99e4be999d2ddb3ff37f14e0e835232f5de4ba6bd9c1f0"


class Room:
    """A compiled room with a match node m over a table leaf t (named "T") and
    a raw leaf r (named "r"), and, where the version has them, a Snowflake
    import "imp" whose credentials are r's."""

    def __init__(self, kvl, messages, version):
        nodes = [d.node("t", "table"), d.node("r", "raw", name="r"), d.node("m", "match")]
        if version in d.SNOWFLAKE_VERSIONS:
            nodes.append(d.node("imp", "importSnowflake"))
        out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration(nodes))))
        room = messages["data_room.DataRoom"].FromString(d.unframe(out.data_room))
        self.messages = messages
        self.elements = {e.id: e for e in room.initial_configuration.elements}

    def config(self, element_id, kind):
        return self.messages[kind].FromString(d.unframe(self.elements[element_id].ComputeNode.Branch.config))

    def static(self, element_id):
        return compiled_rooms.static_content(self.messages, self.elements[element_id])

    def image(self, element_id):
        return self.config(element_id, "compute_container.ContainerWorkerConfiguration").static_image


_ROOMS = {}


def _room(kvl, messages, version):
    """The room of a version, compiled once per session."""
    if version not in _ROOMS:
        _ROOMS[version] = Room(kvl, messages, version)
    return _ROOMS[version]


@pytest.fixture
def room(kvl, messages):
    return _room(kvl, messages, d.VERSIONS[-1])


def schema(messages, columns):
    message = messages["compute_sql.TableColumns"]()
    for name, code, nullable in columns:
        column = message.columns.add()
        column.name = name
        column.format.data_type = code
        column.format.is_nullable = nullable
    return d.frame(message.SerializeToString())


def read_schema(messages, data):
    message = messages["compute_sql.TableColumns"].FromString(d.unframe(data))
    return [(c.name, c.format.data_type, c.format.is_nullable) for c in message.columns]


def read_csv(path):
    return list(csv.reader(io.StringIO(path.read_text())))


def count_of(text):
    """A count of a statistics file, which must be written as a whole
    number's canonical text ("12", "-3"): int() alone would take "+12",
    " 12", "012", "1_2" and "-0" for whole numbers too."""
    assert text == str(int(text)), f"a count written as {text!r}"
    return int(text)


class MatchContainer(Container):
    """The match container of the room: its script and configuration as the
    room places them, the inputs mounted under the configuration's
    dependency paths."""

    def __init__(self, root, room, script=None):
        super().__init__(root)
        self.messages = room.messages
        image = room.image("m_match_node")
        assert list(image.command) == ["python3", "/input/match.py"]
        mounts = {m.path: m.dependency for m in image.mount_points}
        assert (mounts["match.py"], mounts["matching_node_config.json"]) == ("m_script", "m_matching_config")
        self.config = json.loads(room.static("m_matching_config"))
        assert self.config["dependency_paths"] == ["T", "r"]
        assert all(path in mounts for path in self.config["dependency_paths"])
        text = script if script is not None else room.static("m_script").decode()
        self.script = self.install_text(text, "match.py", ["/input/matching_node_config.json", "/output/"])

    def run_match(self, first, second, query, config_text=None, **config):
        """Tables as CSV text (a file with a header) or (columns, rows) for a
        typed directory; exact counts unless epsilon is given."""
        for path, table in zip(self.config["dependency_paths"], (first, second)):
            if isinstance(table, str):
                self.mount(path, table)
            else:
                self.path("/input/" + path).mkdir()
                self.mount(path + "/types", schema(self.messages, table[0]))
                self.mount(path + "/dataset.csv", table[1])
        values = dict(self.config, query=query, round=1, epsilon=100, sensitivity=1)
        values.update(config)
        self.mount("matching_node_config.json", config_text if config_text is not None else json.dumps(values))
        return self.run(self.script, {"PYTHONPATH": PYTHONPATH})

    def output(self, name):
        return self.path("/output/" + name)

    def written(self):
        return sorted(p.name for p in self.path("/output").iterdir())


def eq(a, b):
    return {"==": [{"var": a}, {"var": b}]}


@pytest.mark.parametrize("version", d.VERSIONS)
def test_placed_texts_are_pinned_per_version(kvl, messages, version):
    room = _room(kvl, messages, version)
    match = room.static("m_script")
    assert match.decode() == resource_text((TEMPLATE, PLACED_TEMPLATE_VERSION.get(version, int(version[1:]))))
    snowflake = room.static("imp_main_script_wrapped") if "imp_main_script_wrapped" in room.elements else None
    assert (hashlib.sha256(match).hexdigest(), snowflake and hashlib.sha256(snowflake).hexdigest()) == \
        PLACED[version]


def test_the_text_that_suffixes_table_names_is_pinned():
    assert hashlib.sha256(resource_text((TEMPLATE, 6)).encode()).hexdigest() == MATCH_TABLE_SUFFIX


def test_waterfall_groups_skip_matched_rows_and_null_keys(tmp_path, room):
    box = MatchContainer(tmp_path, room)
    query = {"or": [eq("email", "mail"), {"and": [eq("t.phone", "r.tel")]}]}
    result = box.run_match("email,phone,id\na@x,1,L1\nb@x,2,L2\n,3,L3\nd@x,,L4\n",
                           "mail,tel,rid\na@x,9,R1\nz@x,2,R2\n,3,R3\nd@x,,R4\n", query)
    assert result.returncode == 0, result.stderr
    # Group 0 matches a@x and d@x; group 1 the phones 2 and 3, not d@x again
    # (whose phone is null on both sides).
    assert read_csv(box.output("dataset.csv")) == [
        ["a@x", "1", "L1", "a@x", "9", "R1"], ["d@x", "", "L4", "d@x", "", "R4"],
        ["b@x", "2", "L2", "z@x", "2", "R2"], ["", "3", "L3", "", "3", "R3"]]
    assert read_schema(box.messages, box.output("types").read_bytes()) == \
        [(name, STRING, True) for name in ("email", "phone", "id", "mail", "tel", "rid")]
    assert read_csv(box.output("results_statistics.csv")) == \
        [["stage", "matched_rows"], ["stage_0", "2"], ["stage_1", "2"], ["total", "4"]]
    assert read_csv(box.output("t_statistics.csv")) == [["metric", "value"], ["rows", "4"], ["matched_rows", "4"]]
    assert box.written() == ["dataset.csv", "r_statistics.csv", "results_statistics.csv", "t_statistics.csv",
                             "types"]


def generated_tables(rng):
    """Two tables ("T" with email, phone, region, id; "r" with mail, tel,
    area, rid) for the query email == mail, or else phone == tel and
    region == area, holding: rows matched by either group; rows without a
    partner on each side; ids that a comparison tells apart, one on each
    side; missing keys (the whole group, part of a compound one, on both
    sides with equal other values); a row matched by the first group whose
    compound key another row of the second table holds too (the waterfall
    leaves it out). Every filled key is unique in its table."""
    first, second = [], []

    def a(email, phone, region):
        first.append({"email": email, "phone": phone, "region": region, "id": f"L{len(first)}"})

    def b(mail, tel, area):
        second.append({"mail": mail, "tel": tel, "area": area, "rid": f"R{len(second)}"})

    for n, (x, y) in enumerate(generated.IDS_APART):
        a(x, f"pa{n}", "n")      # apart at the first group, no compound partner
        b(y, f"pb{n}", "n")
    for n in range(rng.randrange(3, 7)):  # matched by the first group
        a(f"m{n}@x", f"q{n}", "e")
        b(f"m{n}@x", f"w{n}", "e")
    a("w@x", "p0", "north")               # matched first; its compound key also in r
    b("w@x", "zz", "north")
    b(None, "p0", "north")
    for n in range(rng.randrange(2, 5)):  # matched by the second group only
        a(None, f"t{n}", "south")
        b(f"nomail{n}@x" if n % 2 else None, f"t{n}", "south")
    a(None, "007", "s")                   # phone spelled apart
    b(None, "7", "s")
    a(None, "half", None)                 # part of the compound key missing on both sides
    b(None, "half", None)
    a(None, None, None)                   # no key at all
    b(None, None, "x")
    a("alone@x", "alone", "a")            # without a partner
    b("single@x", "single", "b")
    rng.shuffle(first)
    rng.shuffle(second)
    return first, second


def table_text(columns, rows):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows([["" if r.get(c) is None else r[c] for c in columns] for r in rows])
    return out.getvalue()


def test_generated_tables_give_the_reference_rows_and_statistics(tmp_path, room):
    first, second = generated_tables(generated.rng("data_science/match"))
    columns_a, columns_b = ["email", "phone", "region", "id"], ["mail", "tel", "area", "rid"]
    query = {"or": [eq("t.email", "r.mail"), {"and": [eq("t.phone", "r.tel"), eq("t.region", "r.area")]}]}
    box = MatchContainer(tmp_path, room)
    result = box.run_match(table_text(columns_a, first), table_text(columns_b, second), query)
    assert result.returncode == 0, result.stderr
    tables = (("t", first), ("r", second))
    stages = reference.joined_rows(*tables, columns_a, columns_b, query)
    written = read_csv(box.output("dataset.csv"))
    assert [len(s) for s in stages] != [0, 0] and all(stages)
    at = 0
    for stage in stages:  # the groups' rows one after the other, in an order of their own
        assert sorted(written[at:at + len(stage)]) == sorted(stage)
        at += len(stage)
    assert at == len(written)
    assert [n for n, _, _ in read_schema(box.messages, box.output("types").read_bytes())] == \
        reference.joined_names(columns_a, columns_b, ("t", "r"))
    for name, counts in reference.statistics(*tables, query).items():
        rows = read_csv(box.output(name))
        assert {label: count_of(value) for label, value in rows[1:]} == counts, name
        assert [label for label, _ in rows[1:]] == list(counts), name


# Only a column name found in both tables is suffixed: "_ds1" and "_ds2" in
# the placed script, the table's name in the version-6 text (not compiled
# here, so taken from the template).
@pytest.mark.parametrize("script_version, names", [
    (None, ["k_ds1", "v", "k_ds2", "f"]),
    (6, ["k_t", "v", "k_r", "f"]),
])
def test_overlapping_column_names_are_suffixed(tmp_path, room, script_version, names):
    script = resource_text((TEMPLATE, script_version)) if script_version else None
    box = MatchContainer(tmp_path, room, script)
    result = box.run_match(([("k", INT64, False), ("v", STRING, True)], "1,x\n2,\n"),
                           ([("k", INT64, False), ("f", FLOAT64, False)], "2,0.5\n3,1.5\n"), eq("k", "k"))
    assert result.returncode == 0, result.stderr
    assert read_csv(box.output("dataset.csv")) == [["2", "", "2", "0.5"]]
    assert read_schema(box.messages, box.output("types").read_bytes()) == \
        list(zip(names, [INT64, STRING, INT64, FLOAT64], [False, True, False, False]))


@pytest.mark.parametrize("first, second, query, error", [
    ("k\n1\n1\n", "k\n1\n", eq("k", "k"), "Table 't' has several rows with the same values of key group 0 (k)"),
    ("a,b\n1,2\n", "c,d\n1,\n,2\n", {"or": [eq("a", "c"), {"and": [eq("a", "c"), eq("b", "d")]}]},
     "Table 'r' has no row with every column of key group 1 (c, d) filled"),
    # Rows with part of the group null take no part in the check.
    ("a,b\n1,\n1,\n1,2\n", "c,d\n1,2\n1,2\n", {"and": [eq("a", "c"), eq("b", "d")]},
     "Table 'r' has several rows with the same values of key group 0 (c, d)"),
    # One empty input is no dry run: it has no row with its key filled.
    ("k\n1\n", "k\n", eq("k", "k"), "Table 'r' has no row with every column of key group 0 (k) filled"),
    ("k\n1\n", "k\n1\n", eq("k", "x"), "Table 'r' has no column 'x'"),
])
def test_key_groups_are_checked_before_joining(tmp_path, room, first, second, query, error):
    box = MatchContainer(tmp_path, room)
    result = box.run_match(first, second, query)
    assert (result.returncode, result.stderr) == (3, f"safe error: {error}\n")
    assert box.written() == []


@pytest.mark.parametrize("config_text, error", [
    ("{not json", "Failed to parse JSON config for Match node"),
    ('{"query": {"==": []}}', "Failed to parse JSON config for Match node"),
    ('{"query": 1, "round": 100, "epsilon": 1, "sensitivity": 10, "dependency_paths": ["T", "r", "x"]}',
     "Match node requires exactly two inputs, got 3"),
])
def test_configuration_errors_are_safe_errors(tmp_path, room, config_text, error):
    box = MatchContainer(tmp_path, room)
    result = box.run_match("k\n1\n", "k\n1\n", None, config_text=config_text)
    assert (result.returncode, result.stderr) == (3, f"safe error: {error}\n")


def test_dry_run_when_every_input_is_empty(tmp_path, room):
    box = MatchContainer(tmp_path, room)
    result = box.run_match("k,a\n", ([("k", INT64, True)], ""), {"bad": []})
    assert result.returncode == 0, result.stderr
    assert box.written() == ["dataset.csv", "types"]
    assert box.output("dataset.csv").read_text() == ""
    assert read_schema(box.messages, box.output("types").read_bytes()) == \
        [("k_ds1", STRING, True), ("a", STRING, True), ("k_ds2", INT64, True)]


def geometric_family(epsilon, sensitivity):
    """The script's noise as a law of its scale sensitivity / epsilon (the
    mean of each of the two geometric draws' exponentials), for
    check_noise_distribution's confidence interval on the scale."""
    return (lambda scale: reference.geometric_probability(1, scale)), sensitivity / epsilon


def noisy_counts(box, groups, **config):
    """The counts of a run whose first key group matches one row and the
    others none: the noise of groups - 1 draws around 0."""
    result = box.run_match("k\n1\n", "k\n1\n", {"or": [eq("k", "k")] * groups}, **config)
    assert result.returncode == 0, result.stderr
    rows = read_csv(box.output("results_statistics.csv"))[1:]
    assert [row[0] for row in rows] == [f"stage_{n}" for n in range(groups)] + ["total"]
    return [count_of(row[1]) for row in rows[1:-1]]


# Two-sided geometric noise with alpha = exp(-epsilon / sensitivity): P(z) is
# proportional to alpha^|z|, variance 2 alpha / (1 - alpha)^2, P(0) =
# (1 - alpha) / (1 + alpha). The signs are balanced (no one-sided noise),
# and a second run on the same tables draws anew (no fixed seed).
@pytest.mark.parametrize("epsilon, sensitivity", [(1, 1), (1, 10)])
def test_counts_carry_two_sided_geometric_noise(tmp_path, room, epsilon, sensitivity):
    draws = 4000
    counts = noisy_counts(MatchContainer(tmp_path / "first", room), draws + 1, epsilon=epsilon,
                          sensitivity=sensitivity)
    check_noise_signs(counts, "match counts")
    # 30 figures: two draws of this noise coincide with chance at most 0.28.
    again = noisy_counts(MatchContainer(tmp_path / "second", room), 31, epsilon=epsilon, sensitivity=sensitivity)
    check_noise_fresh(counts[:30], again, "match counts")
    alpha = math.exp(-epsilon / sensitivity)
    variance = 2 * alpha / (1 - alpha) ** 2
    # Its distribution: two-sided geometric, not a Gaussian or a uniform of
    # its variance; one draw per count.
    assert variance == reference.geometric_variance(epsilon, sensitivity)
    check_noise_distribution(counts, "match counts", reference.geometric_probability(epsilon, sensitivity), variance,
                             support=range(-400, 401), family=geometric_family(epsilon, sensitivity))
    # No one draw shared by figures, with the chances of coincidences that
    # this law gives.
    check_noise_independent({(n,): count for n, count in enumerate(counts[:400])}, "match counts",
                            reference.geometric_probability(epsilon, sensitivity))
    # Its mean, mean square and share of 0s, within bounds that its exact
    # law leaves with a chance the ledger holds.
    check_draw_moments(counts, reference.geometric_probability(epsilon, sensitivity), range(-400, 401), "match counts")


FAR_CHANCE = 1e-9


def test_counts_are_multiples_of_round_with_the_placed_parameters(tmp_path, room):
    box = MatchContainer(tmp_path, room)
    placed = {key: box.config[key] for key in ("round", "epsilon", "sensitivity")}
    assert placed == {"round": 100, "epsilon": 1, "sensitivity": 10}
    counts = noisy_counts(box, 400, **placed)
    assert all(count % 100 == 0 for count in counts)
    # Noise of standard deviation about 14 rounds to 0 mostly, to -100 or
    # 100 sometimes: a count is other than 0 only where its draw is 50 or
    # more from it, 400 or more from 0 only where its draw is 350 or more
    # (two-sided geometric tails: 2 a^k / (1 + a) of a draw k or more away).
    # Fewer counts other than 0 than that law gives but by FAR_CHANCE, and
    # none that far: noise of twice the placed scale fails nearly always.
    a = reference.geometric_ratio(placed["epsilon"], placed["sensitivity"])
    beyond = lambda k: 2 * a ** k / (1 + a)  # noqa: E731
    limit = zero_share_threshold(len(counts), FAR_CHANCE, beyond(50))
    spend("rounded counts off 0", binom.sf(limit - 1, len(counts), beyond(50)) + len(counts) * beyond(350))
    assert sum(1 for count in counts if count) < limit and max(map(abs, counts)) < 400, counts


# The rounding to the nearest multiple of "round", seen through the noise:
# key groups that match 1 or 2 rows, just below and just above the half
# between 0 and a round of 3, with the script's noise (here of standard
# deviation 4.2) large enough to carry a count to the multiples on either
# side, and rows without a partner on each side so that a table's rows are
# not its matched rows. Each published count allows the draws that bring the true
# count nearest to it; pooled over a few runs they must follow the noise's
# law, rounding toward zero, down, up or away from zero, or another law of
# the noise, bring a count to other multiples. An odd round leaves no count
# halfway between two multiples (which way such a count goes the rules
# leave open).
ROUNDING = {"round": 3, "epsilon": 1, "sensitivity": 3}
ROUNDING_RUNS = 5
# Figures of a run beyond its groups': the total and the rows and matched
# rows of each table.
OTHER_FIGURES = 5
UNPARTNERED = {"t": 2, "r": 4}


def rounding_tables(groups, rng):
    """Tables "T" (columns a0, a1, ...) and "r" (b0, b1, ...) with one key
    group a<n> == b<n> each, group n matching 1 or 2 rows, each row holding
    a key in one group only; the rows without a partner hold keys of
    groups the other table lacks."""
    first, second = [], []
    for n in range(groups):
        for k in range(rng.choice((1, 2))):
            first.append({f"a{n}": f"{n}.{k}"})
            second.append({f"b{n}": f"{n}.{k}"})
    for rows, column, side in ((first, "a", "t"), (second, "b", "r")):
        rows.extend({f"{column}{n}": f"{side}{n}"} for n in range(UNPARTNERED[side]))
        rng.shuffle(rows)
    return first, second


def test_counts_are_rounded_to_the_nearest_multiple_through_the_noise(tmp_path, room):
    rng = generated.rng("data_science/rounding")
    step, epsilon, sensitivity = ROUNDING["round"], ROUNDING["epsilon"], ROUNDING["sensitivity"]
    groups = -(-LAW_DRAWS // ROUNDING_RUNS) - OTHER_FIGURES
    query = {"or": [eq(f"t.a{n}", f"r.b{n}") for n in range(groups)]}
    draws, counts = [], []
    for run in range(ROUNDING_RUNS):
        first, second = rounding_tables(groups, rng)
        box = MatchContainer(tmp_path / str(run), room)
        result = box.run_match(table_text([f"a{n}" for n in range(groups)], first),
                               table_text([f"b{n}" for n in range(groups)], second), query, **ROUNDING)
        assert result.returncode == 0, result.stderr
        for name, expected in reference.statistics(("t", first), ("r", second), query).items():
            rows = read_csv(box.output(name))
            assert [label for label, _ in rows[1:]] == list(expected), name
            for (label, value), count in zip(rows[1:], expected.values()):
                allowed = reference.draw_range(count_of(value), count, step)
                assert allowed is not None, (name, label, value, "no multiple of", step)
                draws.append(allowed)
                counts.append(count)
    # The planted counts straddle the half (1.5) between 0 and 3.
    assert {1, 2} <= set(counts) and counts.count(1) > LAW_DRAWS // 3 and counts.count(2) > LAW_DRAWS // 3
    check_noise_distribution(draws, "rounded match counts", reference.geometric_probability(epsilon, sensitivity),
                             reference.geometric_variance(epsilon, sensitivity), support=range(-100, 101),
                             family=geometric_family(epsilon, sensitivity))


# ---- the Snowflake download script ------------------------------------------

CREDENTIALS = {"username": "u", "password": "p", "accountId": "acc"}


class SnowflakeContainer(Container):
    """The scripting container of the Snowflake import: its mounts filled
    from the room's static nodes, the credentials node's output written. The
    script runs in this interpreter, which has the modules that the
    environment installs (the activation script, tested on its own, would
    run it there)."""

    def __init__(self, root, room, credentials=CREDENTIALS):
        super().__init__(root)
        image = room.image("imp_container")
        assert list(image.command) == ["bash", "/input/env_activation.sh", "/input/script.py"]
        for mount in image.mount_points:
            if mount.dependency == "r":
                self.mount(mount.path, json.dumps(credentials))
            elif room.elements[mount.dependency].ComputeNode.Branch.attestation_specification_id == "velmora.driver" \
                    and not mount.dependency.startswith("snowflake-python-environment"):
                (self.path("/input/" + mount.path)).parent.mkdir(parents=True, exist_ok=True)
                self.install_text(room.static(mount.dependency).decode(), mount.path)
        self.setup = self.root / "snowflake.json"

    def run_import(self, files, columns, lost=()):
        self.setup.write_text(json.dumps({"files": files, "columns": columns, "lost": list(lost)}))
        return self.run(self.path("/input/script.py"), {"PYTHONPATH": PYTHONPATH,
                                                       "SNOWFLAKE_STAND_IN": str(self.setup)})

    def log(self):
        return [json.loads(line) for line in pathlib.Path(str(self.setup) + ".log").read_text().splitlines()]


@pytest.fixture
def snowflake_room(kvl, messages):
    return _room(kvl, messages, d.SNOWFLAKE_VERSIONS[-1])


# The type table: text, integer and floating types by name, NUMBER by its
# scale (any non-zero scale, of one digit or two, is a decimal).
TYPES = [("NAME", "VARCHAR(16777216)", STRING), ("C", "CHAR(1)", STRING), ("ID", "NUMBER(38,0)", INT64),
         ("N", "BIGINT", INT64), ("PRICE", "NUMBER(10,2)", FLOAT64), ("P10", "NUMBER(38,10)", FLOAT64),
         ("P20", "NUMBER(38,20)", FLOAT64), ("RATIO", "FLOAT", FLOAT64), ("D", "DECIMAL(10,2)", FLOAT64)]


def test_snowflake_download_writes_the_stage_and_the_schema(tmp_path, snowflake_room):
    box = SnowflakeContainer(tmp_path, snowflake_room)
    result = box.run_import({"st/part1.csv": "1,a\n", "st/dir/part2.csv": "2,b\n"},
                            [(name, kind, "Y" if i % 2 else "N") for i, (name, kind, _) in enumerate(TYPES)])
    assert result.returncode == 0, result.stderr
    scratch = box.path("/scratch")
    assert box.log() == [
        ["connect", {"user": "u", "password": "p", "account": "acc", "warehouse": "w", "database": "d",
                     "schema": "s"}],
        ["execute", "LIST @st"], ["execute", f"GET @st/part1.csv file://{scratch}"],
        ["execute", f"GET @st/dir/part2.csv file://{scratch}"], ["execute", "DESCRIBE TABLE t"],
        ["close", "cursor"], ["close", "connection"]]
    assert box.path("/output/dataset.csv").read_text() == "1,a\n2,b\n"
    assert list(scratch.iterdir()) == []
    assert read_schema(snowflake_room.messages, box.path("/output/types").read_bytes()) == \
        [(name, code, bool(i % 2)) for i, (name, _, code) in enumerate(TYPES)]


@pytest.mark.parametrize("files, columns, lost, credentials, error", [
    ({}, [("X", "BOOLEAN", "N")], (), CREDENTIALS, "ValueError: Unsupported Snowflake type: BOOLEAN"),
    ({}, [("X", "NUMBER", "N")], (), CREDENTIALS, "ValueError: Unsupported Snowflake type: NUMBER"),
    ({"st/a.csv": "x"}, [], ["st/a.csv"], CREDENTIALS, "FileNotFoundError: Downloaded file not found: "),
    ({}, [], (), dict(CREDENTIALS, x=1), "ValueError: The Snowflake credentials must be a JSON object"),
])
def test_snowflake_download_failures(tmp_path, snowflake_room, files, columns, lost, credentials, error):
    box = SnowflakeContainer(tmp_path, snowflake_room, credentials)
    result = box.run_import(files, columns, lost)
    assert result.returncode == 1 and error in result.stderr, result.stderr
    log = box.log() if pathlib.Path(str(box.setup) + ".log").exists() else []
    if credentials is CREDENTIALS:
        assert log[-2:] == [["close", "cursor"], ["close", "connection"]]
    else:
        assert log == []

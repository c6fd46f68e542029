"""Every engine reads a party's upload by one rule: generated leaves, valid
rows mixed with the odd but common forms of a CSV file, go through the
SQLite and pandas ingestions of each table kind one by one and through the
Spark ingestion's reading in batches (a folder of leaves in one pass); every
leaf ends in the same rows on every engine, or in the same safe error with
nothing written."""
import contextlib
import math
import random
import sqlite3

import pytest

from enclave import generated, strict_json
from enclave.harness import RESOURCES
from enclave.reference import leaf
from worker_import import imported_from

SPREAD = "tests"
RUN_SECONDS = 40
LEAVES = 240
LIMIT = 131_072
KINDS = {"matching": ("user_id", "matching_id"), "segments": ("user_id", "segment"),
         "demographics": ("user_id", "age", "gender"), "embeddings": None,
         "audiences": ("matching_id", "audience_type")}

# Fields as a party writes them: ids plain and padded, blank and
# whitespace-only, quoted (with commas, doubled quotes, padding inside),
# characters that are not spaces or tabs around an id.
IDS = ["u1", "u2", "u3", " u1", "u1 ", "\tu2", "u2\t", " \t u3 ", "u1\xa0", "\xa0u1", "U1", "u 1", "ü4",
       '"u1"', '" u1 "', '"u,1"', '"u""1"', '""', "", " ", "\t", '"u2"']
NUMBERS = ["1", "-2.5", "1e5", "-0", "+3", ".5", "5.", "+739.154407829714501", "0.1", "1E-3", " 7 ", "\t8",
           '"9"', "", " ", "12345678901234567890.123", "-.0e-0", "4.9e-324", "1.7976931348623157e308"]
NOT_NUMBERS = ["1_000", "\u0661\u0662", "0x1p3", "1e400", "abc", "nan", "inf", "1.5d", "- 1", "1e", '"1,5"',
               "1\xa0", "\u20281"]
FAULTS = ['u1,"m1', 'u"1,m1', '"u1"x,m1', ' "u1",m1', b"u\xff1,m1", b"u\xc3(,m1", "u1,\0", "\0",
          "u1," + "s" * (LIMIT + 1), 'u1,"' + "s" * (LIMIT + 1) + '"']
LONG = ["u1," + "s" * (LIMIT - 1), "u1," + "s" * LIMIT, 'u1,"' + "s" * LIMIT + '"']
ENDS = [b"\n", b"\n", b"\n", b"\r\n", b"\r"]


def _field(rng, numbers):
    if numbers:
        return rng.choice(NOT_NUMBERS if rng.random() < 0.03 else NUMBERS)
    return rng.choice(IDS)


def _line(rng, width, numbers_from):
    """One line: mostly a row of about `width` fields, else a blank one or a fault."""
    roll = rng.random()
    if roll < 0.04:
        return rng.choice(["", " ", "\t \t"]).encode()
    if roll < 0.07:
        fault = rng.choice(FAULTS)
        return fault if isinstance(fault, bytes) else fault.encode()
    if roll < 0.08:
        return rng.choice(LONG).encode()
    count = max(1, width + rng.choice([0, 0, 0, 0, -1, 1, 2]))
    return ",".join(_field(rng, i >= numbers_from) for i in range(count)).encode()


def leaves(kind, seed=68):
    """LEAVES leaves of the table kind (their bytes), seeded."""
    rng = random.Random(f"{seed}-{kind}")
    width, numbers_from = (len(KINDS[kind]), 99) if KINDS[kind] else (4, 2)
    made = []
    for _ in range(LEAVES):
        # A byte-order mark at the start (dropped), now and then a second
        # one (part of the first line).
        roll = rng.random()
        data = b"\xef\xbb\xbf" * (2 if roll < 0.04 else 1) if roll < 0.12 else b""
        end = rng.choice(ENDS)
        lines = [_line(rng, width, numbers_from) for _ in range(rng.randint(1, 7))]
        data += end.join(lines) + (end if rng.random() < 0.8 else b"")
        made.append(data)
    return made


@pytest.fixture(scope="module")
def package():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.io.ingestion", "zv_media_vud.io.csv_leaf",
                       "zv_media_vud.error") as modules:
        yield modules


def _outcome(call, out, read):
    """("error", its text) of a step that fails with a safe error, leaving
    its output empty, or ("rows", what `read` gives of its output)."""
    ingestion, csv_leaf, error = _modules
    try:
        call()
    except error.MediaVudError as e:
        assert e.safe, e.message
        assert not any(out.iterdir()), list(out.iterdir())
        return "error", e.message
    return "rows", read(out)


def _normal(value):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    return value


def _sorted(rows):
    rows = [tuple(_normal(v) for v in row) for row in rows]
    return sorted(rows, key=lambda row: [(v is None, str(type(v)), v if v is not None else "") for v in row])


def _db_rows(path, query):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        return connection.execute(query).fetchall()


def _embedding_rows(path):
    import numpy as np

    with contextlib.closing(sqlite3.connect(path)) as connection:
        (width,), = connection.execute("SELECT values_per_row FROM embedding_width").fetchall()
        rows = connection.execute("SELECT user_id, scope, embedding FROM embeddings").fetchall()
    return width, _sorted((user, scope, *np.frombuffer(blob, dtype="<f8").tolist()) for user, scope, blob in rows)


def _python_outcomes(kind, engine, paths, tmp_path):
    """The outcome of each leaf through the engine's ingestion of `kind`."""
    ingestion = _modules[0]
    audiences = tmp_path / f"audiences-{engine}"
    if kind == "matching" and engine == "pandas":  # ingested against the audiences
        audiences.mkdir()
        leaf = tmp_path / "audiences.csv"
        leaf.write_text("m1,a\n")
        ingestion.pandas_ingest_audiences(str(audiences), str(leaf))
    outcomes = []
    for i, path in enumerate(paths):
        out = tmp_path / f"{engine}-{i}"
        out.mkdir()
        if kind == "matching":
            db = str(audiences / "audiences.db") if engine == "pandas" else None
            call = lambda: getattr(ingestion, f"{engine}_ingest_matching")(str(out), db, str(path))  # noqa: E731
        else:
            call = lambda: getattr(ingestion, f"{engine}_ingest_{kind}")(str(out), str(path))  # noqa: E731
        if kind == "embeddings":
            def read(out):
                return _embedding_rows(out / "embeddings.db")
        else:
            def read(out, kind=kind):
                rows = _db_rows(out / f"{kind}.db", f'SELECT * FROM "{kind}"')
                report = out / "report.json"
                return _sorted(rows), strict_json.loads(report.read_text()) if report.exists() else None
        outcomes.append(_outcome(call, out, read))
    return outcomes


# The Spark ingestion reads one leaf a step; the test reads a folder of
# leaves in one pass, each leaf by a task of its own, through the package's
# own expressions of one leaf (its lines, their check, the rows it keeps),
# grouped by the leaf each row comes from (LEAF).
LEAF = "_leaf"


def _batch_faults(spark, folder):
    """The first fault of each leaf in `folder`, by its file's URI: (its
    line, what broke), as `csv_leaf.spark_check` finds it in one leaf."""
    from pyspark.sql import functions as F

    ingestion, csv_leaf, error = _modules
    position = ingestion.POSITION
    lines = csv_leaf.spark_lines(spark, str(folder)).withColumn(LEAF, F.col(position)["_file"])
    fault = csv_leaf.spark_fault(F.col("line"))
    firsts = lines.where(fault.isNotNull()).groupBy(LEAF).agg(
        F.min(F.struct(F.col(position).alias("at"), fault.alias("fault"))).alias("first")).collect()
    if not firsts:
        return {}
    found = spark.createDataFrame([(r[LEAF], r["first"]["at"]) for r in firsts],
                                  lines.select(LEAF, F.col(position).alias("at")).schema)
    numbers = {r[LEAF]: r["before"] for r in lines.join(F.broadcast(found), LEAF).groupBy(LEAF)
               .agg(F.count_if(F.col(position) < F.col("at")).alias("before")).collect()}
    return {r[LEAF]: (numbers[r[LEAF]] + 1, csv_leaf.SPARK_FAULTS[r["first"]["fault"]]) for r in firsts}


def _batch_kept_rows(spark, folder, kind):
    """The rows the Spark ingestion of `kind` keeps of each leaf in
    `folder` (as `ingestion.spark_kept_rows` keeps them of one), with LEAF."""
    from pyspark.sql import functions as F

    ingestion, csv_leaf, error = _modules
    columns, first_of, required = ingestion.SPARK_CSV_TABLES[kind]
    frame = csv_leaf.spark_rows(spark, str(folder), columns, checked=True) \
        .withColumn(LEAF, F.col(ingestion.POSITION)["_file"])
    for column in (columns[0], *required):
        frame = frame.where(F.col(column).isNotNull())
    if first_of is not None:
        return ingestion.first_rows(frame, [LEAF, *first_of])
    return frame.drop(ingestion.POSITION).dropDuplicates()


def _spark_outcomes(kind, paths, tmp_path):
    """The outcome of each leaf through the Spark ingestion's reading, the
    leaves read in one pass a step (a folder of them, each leaf read by a
    task of its own as the room reads its one leaf)."""
    import script_run
    from pyspark.sql import functions as F

    ingestion, csv_leaf, error = _modules
    spark = script_run._shared_session()
    folder = tmp_path / "spark"
    folder.mkdir()
    names = {}
    for i, path in enumerate(paths):
        target = folder / f"leaf-{i:04d}.csv"
        target.write_bytes(path.read_bytes())
        names[target.resolve().as_uri()] = i
    key = "spark.sql.files.openCostInBytes"
    saved = spark.conf.get(key)
    spark.conf.set(key, str(1 << 40))  # a task a file
    try:
        def leaf_of(uri):
            return names[uri.replace("file:/", "file:///", 1) if uri.startswith("file:/") and not uri.startswith(
                "file:///") else uri]

        faults = {leaf_of(uri): csv_leaf.refused(fault, line).message
                  for uri, (line, fault) in _batch_faults(spark, folder).items()}
        outcomes = [("error", faults[i]) if i in faults else None for i in range(len(paths))]
        if kind != "embeddings":
            rows = {}
            for r in _batch_kept_rows(spark, folder, kind).collect():
                rows.setdefault(leaf_of(r[LEAF]), []).append(tuple(r[c] for c in KINDS[kind]))
            return [o or ("rows", (_sorted(rows.get(i, [])), None)) for i, o in enumerate(outcomes)]
        # The embeddings: each leaf as wide as its first row, a batch a width.
        widths = {}
        for i in range(len(paths)):
            if outcomes[i] is None:
                widths.setdefault(csv_leaf.first_width(str(paths[i])), []).append(i)
        for width, members in widths.items():
            if width < 3:
                for i in members:
                    outcomes[i] = ("error", ingestion.EMBEDDINGS_NEED_VALUES)
                continue
            batch = folder / f"width-{width}"
            batch.mkdir()
            batch_names = {}
            for i in members:
                target = batch / f"leaf-{i:04d}.csv"
                target.write_bytes(paths[i].read_bytes())
                batch_names[target.resolve().as_uri()] = i
            names.update(batch_names)
            values = ingestion.spark_embedding_values(ingestion.spark_embedding_rows(spark, str(batch), width), width) \
                .withColumn(LEAF, F.col(ingestion.POSITION)["_file"])
            bad = {leaf_of(r[LEAF]) for r in
                   values.where(F.col(ingestion.NOT_A_NUMBER_COLUMN)).select(LEAF).distinct().collect()}
            rows = {}
            table = ingestion.first_rows(values.drop(ingestion.NOT_A_NUMBER_COLUMN), [LEAF, "user_id", "scope"])
            for r in table.select("user_id", "scope", F.col(ingestion.EMBEDDING), LEAF).collect():
                rows.setdefault(leaf_of(r[LEAF]), []).append((r["user_id"], r["scope"], *r[ingestion.EMBEDDING]))
            for i in members:
                outcomes[i] = ("error", ingestion.NOT_A_NUMBER) if i in bad else \
                    ("rows", (width - 2, _sorted(rows.get(i, []))))
        return outcomes
    finally:
        spark.conf.set(key, saved)


_modules = None


def _lacks_value(path):
    """Whether a row of an embeddings leaf that has a user id lacks a value
    (a row that the other engines keep with a missing value, or drop as a
    repeat of its user and scope)."""
    csv_leaf = _modules[1]
    width = csv_leaf.first_width(str(path))
    return any(row[0] is not None and None in row[2:] for chunk in csv_leaf.read_rows(str(path), width)
               for row in chunk)


@pytest.mark.parametrize("kind", KINDS)
def test_every_engine_reads_a_generated_leaf_alike(package, tmp_path, kind):
    global _modules
    _modules = package
    made = leaves(kind)
    paths = []
    for i, data in enumerate(made):
        path = tmp_path / f"leaf-{i:04d}.csv"
        path.write_bytes(data)
        paths.append(path)
    results = {engine: _python_outcomes(kind, engine, paths, tmp_path) for engine in ("sqlite", "pandas")}
    if kind != "audiences":  # the Spark rooms ingest the validated audiences as Parquet
        results["spark"] = _spark_outcomes(kind, paths, tmp_path)
    seen = {"error": 0, "rows": 0}
    for i, data in enumerate(made):
        outcome = results["sqlite"][i]
        seen[outcome[0]] += 1
        for engine, got in results.items():
            theirs = got[i]
            if kind == "embeddings" and engine == "pandas" and outcome[0] == "rows" and _lacks_value(paths[i]):
                # The lookalike rooms refuse a missing value, which the others keep as missing.
                assert theirs == ("error", _modules[0].NOT_A_NUMBER), (i, data[:300])
                continue
            assert theirs == outcome, (engine, i, data[:300])
    # The generated leaves hold both: leaves refused and leaves read.
    assert seen["error"] >= LEAVES // 20 and seen["rows"] >= LEAVES // 3, seen
    # The reference's reading of the rule: the same leaves refused, with a
    # text of the first line that breaks a rule, and of the leaves read the
    # same rows with a user id (those of the segments, once each).
    width = len(KINDS[kind]) if KINDS[kind] else None
    for i, data in enumerate(made):
        outcome, expected = results["sqlite"][i], leaf.read_leaf(data, width, keyed=True)
        if isinstance(expected, leaf.Refused):
            assert outcome[0] == "error" and outcome[1] in expected.texts(), (i, data[:300], outcome, expected)
        elif kind != "embeddings" or outcome[0] == "rows":
            assert outcome[0] == "rows", (i, data[:300], outcome)
            if kind == "segments":
                assert outcome[1][0] == _sorted(set(expected)), (i, data[:300])


def test_generated_leaves_read_back_as_their_rows():
    """The generated uploads' leaves (enclave/generated.py) hold their rows in
    every form the rule reads alike; the reference reads them back."""
    rng = random.Random(5)
    values = [None, "u1", "x y", ' a"b ', "c,d", "\u00e9", "7", "007"]
    values += [a for pair in generated.IDS_APART for a in pair]
    for width in (1, 2, 3):
        rows = [tuple(rng.choice(values) for _ in range(width)) for _ in range(400)]
        rows = [r for r in rows if any(v is not None for v in r)]
        for bom in (False, True):
            data = generated.leaf_text(rows, rng, bom=bom, short_rows=True)
            assert leaf.read_leaf(data, width) == rows


def test_the_cycle_collector_runs_between_blocks_only_paused(package, tmp_path):
    """The collector is paused while a block is read, never while the
    caller holds a chunk, nor after a read that was abandoned or failed."""
    import gc

    ingestion, csv_leaf, error = package
    leaf, faulty = tmp_path / "leaf.csv", tmp_path / "faulty.csv"
    leaf.write_text("".join(f"u{k},s{k}\n" for k in range(10)))
    faulty.write_text(leaf.read_text() + 'u,"s\n')
    assert gc.isenabled()
    rows = csv_leaf.read_rows(str(leaf), 2, rows=3)
    assert len(next(rows)) == 3 and gc.isenabled()
    rows.close()  # abandoned
    assert gc.isenabled()
    with pytest.raises(error.MediaVudError):
        for _ in csv_leaf.read_rows(str(faulty), 2, rows=3):
            pass
    assert gc.isenabled()
    gc.disable()  # a caller's own pause stays
    try:
        assert len(next(csv_leaf.read_rows(str(leaf), 2, rows=3))) == 3 and not gc.isenabled()
    finally:
        gc.enable()

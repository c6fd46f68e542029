#!/usr/bin/env python3
"""Runs the matching script and the Snowflake download script on sample
inputs, laid out as the enclave lays them out, with stand-ins for the
worker-side package velmora_util and for the Snowflake connector.

Usage: run_scripts_test.py RESOURCE_DIR   (resources/data_science/shared)

The scripts address fixed paths ("/input", "/output", "/scratch"); this
harness points those constants at temporary directories before it runs a
script. Exit status 0 when every case passes.
"""
import contextlib
import csv
import io
import json
import os
import sys
import tempfile
import types
import unittest

RESOURCES = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | 0x80 if value else byte)
        if not value:
            return bytes(out)


def schema_bytes(columns):
    """A length-delimited TableColumns message of (name, type code, nullable)."""
    body = b""
    for name, code, nullable in columns:
        name_bytes = name.encode()
        fmt = (b"\x08" + varint(code) if code else b"") + (b"\x10\x01" if nullable else b"")
        column = b"\x0a" + varint(len(name_bytes)) + name_bytes + b"\x12" + varint(len(fmt)) + fmt
        body += b"\x0a" + varint(len(column)) + column
    return varint(len(body)) + body


CODES = {"INT64": 0, "STRING": 1, "FLOAT64": 2}


def stand_in_velmora_util():
    package = types.ModuleType("velmora_util")
    error = types.ModuleType("velmora_util.error")
    sql = types.ModuleType("velmora_util.sql")

    @contextlib.contextmanager
    def catch_safe_error(transform_paths):
        yield

    def write_table(directory, columns, rows):
        with open(os.path.join(directory, "dataset.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            for row in rows:
                writer.writerow(["" if value is None else value for value in row])
        with open(os.path.join(directory, "types"), "wb") as f:
            f.write(schema_bytes([(name, CODES[kind], nullable) for name, kind, nullable in columns]))

    error.catch_safe_error = catch_safe_error
    sql.write_table = write_table
    package.error, package.sql = error, sql
    return {"velmora_util": package, "velmora_util.error": error, "velmora_util.sql": sql}


class Enclave:
    """Temporary /input, /output and /scratch for one script run."""

    def __init__(self):
        self.root = tempfile.TemporaryDirectory()
        self.input = os.path.join(self.root.name, "input")
        self.output = os.path.join(self.root.name, "output")
        self.scratch = os.path.join(self.root.name, "scratch")
        for path in (self.input, self.output, self.scratch):
            os.makedirs(path)

    def close(self):
        self.root.cleanup()

    def write(self, relative, content):
        path = os.path.join(self.input, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)

    def read(self, name, binary=False):
        with open(os.path.join(self.output, name), "rb" if binary else "r") as f:
            return f.read()

    def run(self, script, modules):
        with open(os.path.join(RESOURCES, script), encoding="utf-8") as f:
            text = f.read()
        for constant, path in (("INPUT_DIR", self.input), ("OUTPUT_DIR", self.output),
                               ("SCRATCH_DIR", self.scratch)):
            text = text.replace(f'{constant} = "/{constant.split("_")[0].lower()}"', f"{constant} = {path!r}")
        text = text.replace('sys.path.append("/input/code")', f"sys.path.append({os.path.join(self.input, 'code')!r})")
        saved = dict(sys.modules)
        saved_path = list(sys.path)
        sys.modules.update(modules)
        try:
            exec(compile(text, script, "exec"), {"__name__": "__main_script"})
        finally:
            # Drop the stand-ins and the per-run schema module; keep what the
            # script imported besides (C extensions cannot be loaded twice).
            for name in list(modules) + ["compute_sql_pb2"]:
                sys.modules.pop(name, None)
            sys.modules.update({name: saved[name] for name in modules if name in saved})
            sys.path[:] = saved_path


def read_csv(text):
    return list(csv.reader(io.StringIO(text)))


class MatchScript(unittest.TestCase):
    def enclave(self):
        enclave = Enclave()
        self.addCleanup(enclave.close)
        return enclave

    def run_match(self, enclave, query, paths, round_to=1):
        config = {"query": query, "round": round_to, "epsilon": 1_000_000_000, "sensitivity": 1,
                  "dependency_paths": paths}
        enclave.write("matching_node_config.json", json.dumps(config))
        enclave.run("match.py", stand_in_velmora_util())

    def test_waterfall_stages_skip_rows_matched_before_and_null_keys(self):
        enclave = self.enclave()
        enclave.write("Left", "email,phone,id\na@x,1,L1\nb@x,2,L2\n,3,L3\nd@x,,L4\n")
        enclave.write("Right", "mail,tel,rid\na@x,9,R1\nz@x,2,R2\n,3,R3\nd@x,,R4\n")
        query = {"or": [{"==": [{"var": "email"}, {"var": "mail"}]},
                        {"and": [{"==": [{"var": "right.tel"}, {"var": "left.phone"}]}]}]}
        self.run_match(enclave, query, ["Left", "Right"])
        # Stage 0 matches a@x and d@x; stage 1 the phones 2 and 3 (and not d@x again,
        # whose phone is NULL on both sides).
        self.assertEqual(read_csv(enclave.read("dataset.csv")),
                         [["a@x", "1", "L1", "a@x", "9", "R1"], ["d@x", "", "L4", "d@x", "", "R4"],
                          ["b@x", "2", "L2", "z@x", "2", "R2"], ["", "3", "L3", "", "3", "R3"]])
        self.assertEqual(read_csv(enclave.read("results_statistics.csv")),
                         [["stage", "matched_rows"], ["stage_0", "2"], ["stage_1", "2"], ["total", "4"]])
        self.assertEqual(read_csv(enclave.read("left_statistics.csv")),
                         [["metric", "value"], ["rows", "4"], ["matched_rows", "4"]])
        self.assertEqual(enclave.read("types", binary=True),
                         schema_bytes([(f"{t}_{c}", 1, True) for t, cs in
                                       (("left", ["email", "phone", "id"]), ("right", ["mail", "tel", "rid"]))
                                       for c in cs]))

    def test_typed_directory_inputs_keep_their_types(self):
        enclave = self.enclave()
        enclave.write("A/dataset.csv", "1,x\n2,y\n")
        enclave.write("A/types", schema_bytes([("k", 0, False), ("v", 1, True)]))
        enclave.write("B/dataset.csv", "2,0.5\n")
        enclave.write("B/types", schema_bytes([("k", 0, False), ("f", 2, False)]))
        self.run_match(enclave, {"==": [{"var": "k"}, {"var": "k"}]}, ["A", "B"])
        self.assertEqual(read_csv(enclave.read("dataset.csv")), [["2", "y", "2", "0.5"]])
        self.assertEqual(enclave.read("types", binary=True),
                         schema_bytes([("a_k", 0, False), ("a_v", 1, True), ("b_k", 0, False), ("b_f", 2, False)]))

    def test_counts_are_rounded_to_the_rounding_step(self):
        enclave = self.enclave()
        enclave.write("A", "k\n" + "".join(f"{i}\n" for i in range(260)))
        enclave.write("B", "k\n" + "".join(f"{i}\n" for i in range(260)))
        self.run_match(enclave, {"==": [{"var": "k"}, {"var": "k"}]}, ["A", "B"], round_to=100)
        self.assertEqual(read_csv(enclave.read("results_statistics.csv"))[1:], [["stage_0", "300"], ["total", "300"]])

    def test_empty_input_writes_only_an_empty_table(self):
        enclave = self.enclave()
        enclave.write("A", "k\n")
        enclave.write("B", "k\n1\n")
        self.run_match(enclave, {"==": [{"var": "k"}, {"var": "k"}]}, ["A", "B"])
        self.assertEqual(sorted(os.listdir(enclave.output)), ["dataset.csv", "types"])
        self.assertEqual(enclave.read("dataset.csv"), "")

    def test_refuses_other_than_two_inputs_and_unknown_columns(self):
        enclave = self.enclave()
        for name in "ABC":
            enclave.write(name, "k\n1\n")
        with self.assertRaisesRegex(Exception, "exactly two inputs"):
            self.run_match(enclave, {"==": [{"var": "k"}, {"var": "k"}]}, ["A", "B", "C"])
        with self.assertRaisesRegex(Exception, "no column 'x'"):
            self.run_match(enclave, {"==": [{"var": "k"}, {"var": "x"}]}, ["A", "B"])


class FakeSnowflake:
    """A connector whose stage holds `files` and whose table has `columns`."""

    def __init__(self, enclave, files, columns, drop=()):
        self.enclave, self.files, self.columns, self.drop = enclave, files, columns, drop
        self.statements, self.connected_with, self.closed = [], None, []
        module = types.ModuleType("snowflake")
        connector = types.ModuleType("snowflake.connector")
        connector.connect = self.connect
        module.connector = connector
        self.modules = {"snowflake": module, "snowflake.connector": connector}

    def connect(self, **arguments):
        self.connected_with = arguments
        fake = self

        class Cursor:
            def execute(self, statement):
                fake.statements.append(statement)
                if statement.startswith("GET @"):
                    name = statement[len("GET @"):].split(" ")[0]
                    if name not in fake.drop:
                        with open(os.path.join(fake.enclave.scratch, name.split("/")[-1]), "wb") as f:
                            f.write(fake.files[name])

            def fetchall(self):
                last = fake.statements[-1]
                if last.startswith("LIST"):
                    return [(name, len(content), "md5") for name, content in fake.files.items()]
                return [(name, kind, "COLUMN", null) for name, kind, null in fake.columns]

            def close(self):
                fake.closed.append("cursor")

        class Connection:
            def cursor(self):
                return Cursor()

            def close(self):
                fake.closed.append("connection")

        return Connection()


class SnowflakeScript(unittest.TestCase):
    def setUp(self):
        try:
            import google.protobuf  # noqa: F401
        except ImportError:
            self.skipTest("the protobuf Python package is not installed")
        self.enclave = Enclave()
        self.addCleanup(self.enclave.close)
        with open(os.path.join(RESOURCES, "compute_sql_pb2.py"), encoding="utf-8") as f:
            self.enclave.write("code/compute_sql_pb2.py", f.read())
        self.config = {"credentialsDependency": "creds", "databaseName": "d", "schemaName": "s",
                       "stageName": "st", "tableName": "tab", "warehouseName": "w"}
        self.enclave.write("code/snowflake-config", json.dumps(self.config))
        self.enclave.write("creds", json.dumps({"username": "u", "password": "p", "accountId": "acc"}))

    def run_script(self, fake):
        self.enclave.run("snowflake_import.py", fake.modules)

    def test_downloads_the_stage_and_describes_the_table(self):
        fake = FakeSnowflake(self.enclave, {"st/part1.csv": b"1,a\n", "st/dir/part2.csv": b"2,b\n"},
                             [("ID", "NUMBER(38,0)", "N"), ("NAME", "VARCHAR(16777216)", "Y"),
                              ("PRICE", "NUMBER(10,2)", "Y"), ("RATIO", "FLOAT", "N"), ("N", "BIGINT", "Y")])
        self.run_script(fake)
        self.assertEqual(fake.connected_with, {"user": "u", "password": "p", "account": "acc", "warehouse": "w",
                                               "database": "d", "schema": "s"})
        scratch = self.enclave.scratch
        self.assertEqual(fake.statements, ["LIST @st", f"GET @st/part1.csv file://{scratch}",
                                           f"GET @st/dir/part2.csv file://{scratch}", "DESCRIBE TABLE tab"])
        self.assertEqual(self.enclave.read("dataset.csv", binary=True), b"1,a\n2,b\n")
        self.assertEqual(os.listdir(scratch), [])
        self.assertEqual(self.enclave.read("types", binary=True),
                         schema_bytes([("ID", 0, False), ("NAME", 1, True), ("PRICE", 2, True), ("RATIO", 2, False),
                                       ("N", 0, True)]))
        self.assertEqual(fake.closed, ["cursor", "connection"])

    def test_unsupported_type_fails_and_closes(self):
        for kind in ("BOOLEAN", "NUMBER(10,05)", "NUMBER"):
            fake = FakeSnowflake(self.enclave, {}, [("X", kind, "N")])
            with self.assertRaisesRegex(ValueError, "Unsupported Snowflake type: " + kind.replace("(", r"\(")
                                        .replace(")", r"\)")):
                self.run_script(fake)
            self.assertEqual(fake.closed, ["cursor", "connection"])

    def test_missing_download_names_the_path(self):
        fake = FakeSnowflake(self.enclave, {"st/a.csv": b"x"}, [], drop={"st/a.csv"})
        with self.assertRaisesRegex(FileNotFoundError, os.path.join(self.enclave.scratch, "a.csv")):
            self.run_script(fake)
        self.assertEqual(fake.closed, ["cursor", "connection"])

    def test_credentials_must_have_exactly_their_members(self):
        self.enclave.write("creds", json.dumps({"username": "u", "password": "p", "accountId": "a", "x": 1}))
        fake = FakeSnowflake(self.enclave, {}, [])
        with self.assertRaisesRegex(ValueError, "credentials"):
            self.run_script(fake)
        self.assertIsNone(fake.connected_with)


if __name__ == "__main__":
    unittest.main(verbosity=1)

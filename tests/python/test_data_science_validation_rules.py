"""The validation rules that a compiled data science room hands its
validation pipeline, read back from the room's configuration node, in every
version from 4 to 16. A table leaf's rules are the "validation" record of
each column, in column order, and the "validation" record of its validation
node as the table rules; the configuration node holds them as compact JSON
after hashed columns took the format of their digests. The expected texts
below are written out from those rules, not produced by the module."""
import json

import pytest

import ds_rooms as d
from compiled_rooms import Room, static_content


def table_leaf(columns, table_rules, column_names=None):
    """A table leaf whose columns carry the given column rules; the leaf's
    own column names and data formats take no part in validation."""
    names = column_names or [f"leaf_column_{i}" for i in range(len(columns))]
    return {"leaf": {"isRequired": True, "kind": {"table": {
        "columns": [{"name": name, "dataFormat": {"isNullable": True, "dataType": "integer"}, "validation": rule}
                    for name, rule in zip(names, columns)],
        "validationNode": {"staticContentSpecificationId": "static", "pythonSpecificationId": "python",
                           "validation": table_rules}}}}}


# (case, column rules, table rules, the configuration node's text)
CASES = [
    ("every rule kind",
     [{"name": "id", "formatType": "INTEGER", "allowNull": False},
      {"formatType": "EMAIL", "allowNull": True, "hashWith": "SHA256_HEX"},
      {"name": "score", "formatType": "FLOAT", "allowNull": True, "inRange": {"greaterThanEquals": 0, "lessThan": 1}}],
     {"allowEmpty": True, "uniqueness": {"uniqueKeys": [{"columns": [0]}, {"columns": [0, 1]}]},
      "numRows": {"atLeast": 1, "atMost": 1000}},
     '{"version":"v0","config":{"columns":['
     '{"name":"id","formatType":"INTEGER","allowNull":false},'
     '{"formatType":"HASH_SHA256_HEX","allowNull":true},'
     '{"name":"score","formatType":"FLOAT","allowNull":true,"inRange":'
     '{"greaterThanEquals":0.0,"greaterThan":null,"lessThan":1.0,"lessThanEquals":null}}],'
     '"table":{"allowEmpty":true,"uniqueness":{"uniqueKeys":[{"columns":[0]},{"columns":[0,1]}]},'
     '"numRows":{"atLeast":1,"atMost":1000}}}}'),
    # No table rule at all is still a table rule object.
    ("the other formats, no table rule",
     [{"name": "day", "formatType": "DATE_ISO8601", "allowNull": False},
      {"name": "phone", "formatType": "PHONE_NUMBER_E164", "allowNull": True},
      {"name": "digest", "formatType": "HASH_SHA256_HEX", "allowNull": False},
      {"name": "text", "formatType": "STRING", "allowNull": False, "hashWith": "SHA256_HEX"}],
     {},
     '{"version":"v0","config":{"columns":['
     '{"name":"day","formatType":"DATE_ISO8601","allowNull":false},'
     '{"name":"phone","formatType":"PHONE_NUMBER_E164","allowNull":true},'
     '{"name":"digest","formatType":"HASH_SHA256_HEX","allowNull":false},'
     '{"name":"text","formatType":"HASH_SHA256_HEX","allowNull":false}],"table":{}}}'),
    # Nulls stand for absent members; a rule may come as the array of its
    # values in order, a format as an object with its name; unknown keys go.
    ("the stored forms of the rules",
     [{"name": None, "formatType": {"EMAIL": None}, "allowNull": False, "hashWith": None, "inRange": None,
       "note": "dropped"},
      ["c1", "INTEGER", True, None, [None, 5, None, 10.5]]],
     {"allowEmpty": None, "uniqueness": {"uniqueKeys": [[[1]]]}, "numRows": {"atLeast": None}},
     '{"version":"v0","config":{"columns":['
     '{"formatType":"EMAIL","allowNull":false},'
     '{"name":"c1","formatType":"INTEGER","allowNull":true,"inRange":'
     '{"greaterThanEquals":null,"greaterThan":5.0,"lessThan":null,"lessThanEquals":10.5}}],'
     '"table":{"uniqueness":{"uniqueKeys":[{"columns":[1]}]},"numRows":{}}}}'),
    ("a table without columns", [], {"allowEmpty": False},
     '{"version":"v0","config":{"columns":[],"table":{"allowEmpty":false}}}'),
]


def compiled(kvl, messages, version, columns, table_rules):
    nodes = [{"id": "t", "name": "T", "kind": table_leaf(columns, table_rules)}]
    config = d.configuration_of(version, nodes, [d.participant("owner@x", ("dataOwner", "t"))])
    out = d.compile_room_text(kvl, d.text(d.static_room(version, config)))
    return Room(messages, out.data_room)


@pytest.mark.parametrize("version", d.OLDER_VERSIONS + d.VERSIONS)
@pytest.mark.parametrize("columns, table_rules, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_configuration_node_holds_the_leaf_rules(kvl, messages, version, columns, table_rules, expected):
    room = compiled(kvl, messages, version, columns, table_rules)
    assert room.content("t_validation_config").decode() == expected
    # The run node reads that node as its configuration.
    assert ("validation_config", "t_validation_config") in room.mounts("t_validation")


# Versions 11 and later hand the pipeline its switches as a file: the table
# is written as CSV, Spark is not forced by default, and rows are dropped
# only where the leaf asks.
ARGS_FILE = ["v11", "v12", "v13", "v14", "v15", "v16"]


@pytest.mark.parametrize("version", ARGS_FILE)
def test_switches_of_the_pipeline(kvl, messages, version):
    room = compiled(kvl, messages, version, CASES[0][1], CASES[0][2])
    assert json.loads(room.content("t_validation_args")) == {
        "should_write_parquet": False, "force_spark_validation": False, "should_drop_invalid_rows": False}


# The versions before give them on the run node's command line: the table
# path, and "--force-spark" from version 8 on when the room asks.
@pytest.mark.parametrize("version", [v for v in d.OLDER_VERSIONS + d.VERSIONS if v not in ARGS_FILE])
def test_command_line_of_the_older_pipelines(kvl, messages, version):
    room = compiled(kvl, messages, version, CASES[0][1], CASES[0][2])
    assert list(room.image("t_validation").command) == [
        "python", "/input/run_validation.py", "--input", "/input/input_data", "--config", "/input/validation_config",
        "--bin", "/bin/validate", "--output", "/output/dataset.csv", "--report", "/output/validation-report.json",
        "--types", "/output/types"]


# A table leaf that a commit adds is validated by the same rules.
@pytest.mark.parametrize("version", d.OLDER_VERSIONS + d.VERSIONS)
def test_table_added_by_a_commit(kvl, messages, version):
    config = d.configuration_of(version, [], [d.participant("boss@x", ("manager",))])
    context = kvl.compile_data_science_data_room(d.text(d.interactive_room(version, config))).commit_context
    room_id = bytes(range(32))
    leaf = {"id": "u", "name": "U", "kind": table_leaf(CASES[2][1], CASES[2][2])}
    out = kvl.compile_data_science_commit(d.text(d.commit(version, "c", room_id, d.initial_pin(room_id), leaf)),
                                          context)
    commit = messages["data_room.ConfigurationCommit"].FromString(d.unframe(out.commit))
    added = {m.Add.element.id: m.Add.element for m in commit.modifications if m.WhichOneof("modification") == "Add"}
    assert static_content(messages, added["u_validation_config"]).decode() == CASES[2][3]

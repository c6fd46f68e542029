"""The scripts that data science rooms of versions 4 to 8 place, run from the
compiled room's own node bytes: every container node of a small room runs,
in the room's order, with the room's command and mount points, on the
uploads of its leaves and the outputs of the nodes it mounts (a node runs
only after every node it depends on succeeded). The room validates two
tables (one passes, one breaks its uniqueness rule), runs a Python script
over the validated table through the placed wrapper, and matches two raw
tables through the placed matching and filter scripts.

Versions that place the same text run it once: the texts of each version are
compared, and the rooms of RUN_VERSIONS hold every distinct one."""
import hashlib
import json
import os
import re
import shutil
import subprocess

import pytest

import ds_rooms as d
from compiled_rooms import Room
from script_run import run_script
from enclave import strict_json
from enclave.strict_json import typed
from enclave.validation import PYTHONPATH, Container, DriverContainer, resource_text
from validation_scripts import uploads
from .test_match_scripts import STRING, read_csv, read_schema

SPREAD = "enclave"  # the tests of one room's run go to one worker
RUN_SECONDS = 25  # rough time of the longest run here (version 7 validates with Spark)

# The placed texts by the element that holds them in the room below.
PLACED = {"driver": "__validation_script", "check": "__validation_check", "wrapper": "p_main_script",
          "match": "m_script", "filter": "m_match_filter_script"}
# Which versions place the same text: the validation driver is that of the
# pinned pipeline (2 for version 4, 3 for versions 5 and 6, 4 for 7, 6 for
# 8); the matching script of version 6 suffixes overlapping column names
# with the table's name, the others with "_ds1" and "_ds2".
SAME_TEXT = {
    "driver": [["v4"], ["v5", "v6"], ["v7"], ["v8"]],
    "check": [d.OLDER_VERSIONS], "wrapper": [d.OLDER_VERSIONS], "filter": [d.OLDER_VERSIONS],
    "match": [["v4", "v5", "v7", "v8"], ["v6"]],
}
RUN_VERSIONS = ["v4", "v6", "v7", "v8"]
# The texts given whole: the wrapper of Python scripts and the filter of
# matching nodes, the same in every version.
WRAPPER = "".join(line + "\n" for line in [
    "import traceback", "import os", "import sys", "from velmora_util.error import catch_safe_error", "", "",
    "transform_paths = [", '    lambda path: path.replace("__main_script.py", "main_script.py")', "]", "", "",
    "with catch_safe_error(transform_paths):", '    sys.path.append("/input")', "    import __main_script"]).encode()
FILTER = ("from shutil import copytree, ignore_patterns\n"
          "copytree(\"/input/match_results\", \"/output\", dirs_exist_ok=True, "
          "ignore=ignore_patterns('dataset.csv'))\n").encode()
# The pinned validation version of each room version, whose driver is run
# over many more tables from its template (validation_scripts).
PIPELINE = {"v4": 2, "v5": 3, "v6": 3, "v7": 4, "v8": 6}
# Versions whose pipeline keeps the validation container's log in a node
# of its own (validation 4 and later).
LOG_NODE = {"v7", "v8"}
# Versions that count the first row of a repeated key as a duplicate too
# (validation 4 and later).
FIRST_IS_DUPLICATE = {"v7", "v8"}

COLUMNS = [{"name": "id", "formatType": "INTEGER", "allowNull": False},
           {"name": "email", "formatType": "EMAIL", "allowNull": True}]
UPLOADS = {
    "t_leaf": "1,a@x.io\n2,\n3,c@x.io\n",
    "u_leaf": "7,a@x.io\n7,b@x.io\n8,c@x.io\n",
    "r": "id,name\n1,x\n2,y\n",
    "s": "id,score\n2,0.5\n3,1.5\n",
}
HELPER = "def count(lines):\n    return len([line for line in lines if line])\n"
MAIN = """import json
import os
import sys

sys.path.append("/input/code")
import helper

with open("/input/T/dataset.csv") as table:
    rows = table.read().splitlines()
with open("/input/T/types") as types, open("/input/R") as raw:
    summary = {"rows": helper.count(rows), "first": rows[0], "types": json.load(types), "raw": raw.read()}
with open("/output/summary.json", "w") as out:
    json.dump(summary, out)
"""


def table(node_id):
    return {"id": node_id, "name": node_id.upper(), "kind": {"leaf": {"isRequired": True, "kind": {"table": {
        "columns": [{"name": c["name"], "dataFormat": {"isNullable": c["allowNull"], "dataType": "string"},
                     "validation": c} for c in COLUMNS],
        "validationNode": {"staticContentSpecificationId": "static", "pythonSpecificationId": "python",
                           "validation": {"uniqueness": {"uniqueKeys": [{"columns": [0]}]}}}}}}}}


def computation(node_id, kind, body):
    return {"id": node_id, "name": node_id.upper(), "kind": {"computation": {"kind": {kind: dict(
        body, enableLogsOnError=True, enableLogsOnSuccess=True)}}}}


def room_config(version):
    nodes = [table("t"), table("u"), d.node("r", "raw"), d.node("s", "raw"),
             computation("p", "scripting", {
                 "staticContentSpecificationId": "static", "scriptingSpecificationId": "container",
                 "scriptingLanguage": "python", "output": "/output", "mainScript": {"name": "main.py", "content": MAIN},
                 "additionalScripts": [{"name": "helper.py", "content": HELPER}], "dependencies": ["t", "r"]}),
             computation("m", "match", {
                 "staticContentSpecificationId": "static", "specificationId": "container", "output": "/output",
                 "dependencies": ["r", "s"], "config": json.dumps({"query": {"==": [{"var": "r.id"}, {"var": "s.id"}]}})})]
    owner = d.participant("owner@x", ("dataOwner", "t"), ("dataOwner", "u"), ("dataOwner", "r"), ("dataOwner", "s"))
    return d.configuration_of(version, nodes, [owner, d.participant("analyst@x", ("analyst", "p"), ("analyst", "m"))])


_ROOMS = {}


def compiled(kvl, messages, version):
    if version not in _ROOMS:
        out = d.compile_room_text(kvl, d.text(d.static_room(version, room_config(version))))
        _ROOMS[version] = Room(messages, out.data_room)
    return _ROOMS[version]


def test_versions_that_place_the_same_text(kvl, messages):
    texts = {v: {role: compiled(kvl, messages, v).content(element) for role, element in PLACED.items()}
             for v in d.OLDER_VERSIONS}
    for role, groups in SAME_TEXT.items():
        digests = [{hashlib.sha256(texts[v][role]).hexdigest() for v in group} for group in groups]
        assert all(len(g) == 1 for g in digests), role
        assert len(set().union(*digests)) == len(groups), role
        # Every distinct text is run below.
        assert all(set(group) & set(RUN_VERSIONS) for group in groups), role
    for version, placed in texts.items():
        assert (placed["wrapper"], placed["filter"]) == (WRAPPER, FILTER)
        assert placed["driver"].decode() == resource_text(("validation/driver/run_validation.py.in", PIPELINE[version]))


class Enclave:
    """Runs the container nodes of a compiled room on this machine, each in
    a container directory of its own below `root`: its mount points hold the
    room's static texts (with the enclave's fixed roots moved into the
    container), the uploads of the leaves and the outputs of the nodes that
    ran before; its command is the room's, its roots moved too. The
    validation driver runs with the stand-in validation program at
    "/bin/validate". As the platform does, a node whose logs are included
    gets its output and errors as "container.log" in its output, unless
    the node wrote one itself."""

    def __init__(self, room, root, uploads):
        self.room, self.root, self.uploads = room, root, uploads
        self.results, self.outputs = {}, {}

    def run_all(self):
        for node_id in self.room.containers():
            self.run(node_id)
        return self

    def run(self, node_id):
        branch = self.room.branch(node_id)
        for dependency in branch.dependencies:
            if dependency in self.results:
                assert self.results[dependency].returncode == 0, f"{node_id} runs after {dependency} failed"
        image = self.room.image(node_id)
        box_root = self.root / node_id
        scripts = {m.dependency for m in image.mount_points}
        driver = "__validation_script" in scripts
        box = DriverContainer(box_root, self.room.content("__validation_script")) if driver else Container(box_root)
        for mount in image.mount_points:
            target = box_root / "input" / mount.path
            target.parent.mkdir(parents=True, exist_ok=True)
            source = mount.dependency
            if driver and source == "__validation_script":
                continue  # placed by the driver's container
            if source in self.uploads:
                target.write_text(self.uploads[source])
            elif source in self.outputs:
                shutil.copytree(self.outputs[source], target)
            else:
                text = self.room.content(source).decode()
                target.write_text(re.sub(r'"/(input|output|scratch)(?=["/])', f'"{box_root}/\\1', text))
        command = [self._placed(word, box_root, box) for word in image.command]
        if command[0] in ("python", "python3"):
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_")}
            done = run_script(command[1], command[2:], env=dict(env, PYTHONPATH=PYTHONPATH), timeout=300)
        else:
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
        output = box_root / "output"
        log = output / "container.log"
        # (A log the node copied from another stays as it is.)
        if (image.enable_logs_on_error if done.returncode else image.enable_logs_on_success) and not log.exists():
            log.write_text(done.stdout + done.stderr)
        self.results[node_id], self.outputs[node_id] = done, output
        return done

    @staticmethod
    def _placed(word, box_root, box):
        if word == "/bin/validate":
            return str(box.program)
        return re.sub(r"(?<![\w.])/(input|output|scratch)(?=/|\b)", f"{box_root}/\\1", word)

    def file(self, node_id, name):
        return self.outputs[node_id] / name

    def json(self, node_id, name):
        """A JSON file the node published, its JSON types kept apart."""
        return strict_json.loads(self.file(node_id, name).read_text())

    def report(self, node_id):
        return self.json(node_id, "validation-report.json")


@pytest.fixture(scope="module", params=RUN_VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    found = Enclave(compiled(kvl, messages, version), tmp_path_factory.mktemp(version), UPLOADS).run_all()
    found.version = version
    return found


def test_every_node_runs_and_only_the_broken_table_fails(enclave):
    failed = {node: (done.returncode, done.stderr) for node, done in enclave.results.items() if done.returncode}
    assert failed == {"u_validation_check": (1, "Validation failed\n")}, failed
    suffixes = ("", "_report", "_check") + (("_log",) if enclave.version in LOG_NODE else ())
    expected = {f"{t}_validation{suffix}" for t in "tu" for suffix in suffixes}
    assert set(enclave.results) == expected | {"p_container", "m_match_node", "m_match_filter_node"}


def test_validated_table_its_report_and_its_log(enclave):
    assert enclave.file("t_validation", "dataset.csv").read_text() == UPLOADS["t_leaf"]
    assert typed(enclave.json("t_validation", "types")) == typed(["INTEGER", "EMAIL"])
    report = enclave.report("t_validation")
    assert report["report"]["outcome"] == "PASSED" and report["report"]["uniqueness"]["numErrorsTotal"] == 0
    # The report node copies the report, the log node the container's log.
    assert typed(enclave.report("t_validation_report")) == typed(report)
    if enclave.version in LOG_NODE:
        log = enclave.file("t_validation_log", "container.log").read_text()
        assert log == enclave.file("t_validation", "container.log").read_text()


def test_broken_uniqueness_fails_the_check(enclave):
    first = enclave.version in FIRST_IS_DUPLICATE
    uniqueness = enclave.report("u_validation")["report"]["uniqueness"]
    assert typed(uniqueness) == typed({"numErrorsTotal": 2 if first else 1, "recordedErrors": [
        {"code": "DUPLICATE_KEY", "location": {"row": row, "columns": [0]}} for row in ([0, 1] if first else [1])]})
    assert enclave.report("u_validation_report")["report"]["outcome"] == "FAILED"
    # The program passed the rows: the table is written all the same.
    assert enclave.file("u_validation", "dataset.csv").read_text() == UPLOADS["u_leaf"]
    # Every figure of both reports and every row of both tables as the
    # reference has them.
    for table in "tu":
        uploads.check_room_validation(enclave, table, UPLOADS[table + "_leaf"].encode())


def test_python_script_reads_the_validated_table(enclave):
    # The wrapper imports the user's script, which imports its additional
    # script and reads the table under its name and the raw leaf.
    summary = enclave.json("p_container", "summary.json")
    assert typed(summary) == typed({"rows": 3, "first": "1,a@x.io", "types": ["INTEGER", "EMAIL"],
                                    "raw": UPLOADS["r"]})


def test_matching_and_its_filter(enclave):
    suffixes = ("_r", "_s") if enclave.version == "v6" else ("_ds1", "_ds2")
    assert read_csv(enclave.file("m_match_node", "dataset.csv")) == [["2", "y", "2", "0.5"]]
    assert read_schema(enclave.room.messages, enclave.file("m_match_node", "types").read_bytes()) == [
        ("id" + suffixes[0], STRING, True), ("name", STRING, True), ("id" + suffixes[1], STRING, True),
        ("score", STRING, True)]
    matched = sorted(p.name for p in enclave.outputs["m_match_node"].iterdir())
    assert matched == ["container.log", "dataset.csv", "r_statistics.csv", "results_statistics.csv",
                       "s_statistics.csv", "types"]
    # The filter hands on every result but the joined rows.
    filtered = sorted(p.name for p in enclave.outputs["m_match_filter_node"].iterdir())
    assert filtered == sorted(set(matched) - {"dataset.csv"})
    assert read_csv(enclave.file("m_match_filter_node", "results_statistics.csv"))[0] == ["stage", "matched_rows"]

"""Stand-in of snowflake.connector: a connection to one stage and one table.

The environment variable SNOWFLAKE_STAND_IN names a JSON file:
    {"files": {staged name: content}, "columns": [[name, type, null?], ...],
     "lost": [staged names whose GET downloads nothing]}
LIST returns the staged names, GET writes a file's content into the local
directory of its statement, DESCRIBE TABLE returns the columns. Every call
is logged to that file's name + ".log", one JSON line per event.
"""
import json
import os


def _setup():
    with open(os.environ["SNOWFLAKE_STAND_IN"], encoding="utf-8") as f:
        return json.load(f)


def _log(*event):
    with open(os.environ["SNOWFLAKE_STAND_IN"] + ".log", "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")


class Cursor:
    def __init__(self, setup):
        self.setup = setup
        self.rows = []

    def execute(self, statement):
        _log("execute", statement)
        if statement.startswith("LIST @"):
            self.rows = [(name, len(content), "md5") for name, content in self.setup["files"].items()]
        elif statement.startswith("GET @"):
            name, target = statement[len("GET @"):].split(" file://")
            if name not in self.setup.get("lost", []):
                with open(os.path.join(target, name.split("/")[-1]), "w", encoding="utf-8") as f:
                    f.write(self.setup["files"][name])
            self.rows = []
        elif statement.startswith("DESCRIBE TABLE "):
            self.rows = [(name, kind, "COLUMN", null) for name, kind, null in self.setup["columns"]]
        else:
            raise RuntimeError(f"unexpected statement {statement}")

    def fetchall(self):
        return self.rows

    def close(self):
        _log("close", "cursor")


class Connection:
    def __init__(self, setup):
        self.setup = setup

    def cursor(self):
        return Cursor(self.setup)

    def close(self):
        _log("close", "connection")


def connect(**arguments):
    _log("connect", arguments)
    return Connection(_setup())

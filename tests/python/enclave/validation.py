"""The containers of the validation scripts: the harness of every family's
script tests (enclave.harness) with the validation stand-ins on the path,
and the container of the pipelines that carry their own validation driver.
"""
import json
import os
import pathlib
import sys

from enclave import strict_json
from enclave.harness import ENCLAVE_STAND_IN, RESOURCES, load_renderer, resource_text  # noqa: F401
from enclave.harness import Container as _Container
from script_run import process_environment, run_script

STAND_IN = pathlib.Path(__file__).resolve().parent / "validation_stand_in"
PYTHONPATH = os.pathsep.join((str(STAND_IN), str(ENCLAVE_STAND_IN)))


def validation_program(directory):
    """The stand-in of the image's validation program "/bin/validate",
    placed in `directory` (the stand-in validate.py run by this interpreter)."""
    program = pathlib.Path(directory) / "validate"
    program.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{STAND_IN / "validate.py"}" "$@"\n')
    program.chmod(0o755)
    return program


class Container(_Container):
    pythonpath = PYTHONPATH


class DriverContainer:
    """The container of a run node of the pipelines that carry their own
    validation driver: the script's fixed roots (/tmp, /scratch and the
    cgroup memory files) are rewritten into a temporary directory, and the
    validation program is the stand-in validate.py."""

    CHUNK_SIZE_LINE = "CHUNK_SIZE = 64 * 1024 * 1024"

    def __init__(self, root, resource, chunk_size=None, memory_limit="4294967296"):
        """`resource` names the script (see resource_text), or is its text
        as a room places it (bytes)."""
        self.root = pathlib.Path(root)
        for name in ("input", "output", "scratch", "tmp", "cgroup", "bin"):
            (self.root / name).mkdir(parents=True, exist_ok=True)
        text = resource.decode() if isinstance(resource, bytes) else resource_text(resource)
        for fixed in ("/tmp/run.sh", "/tmp/filter.sh", "/tmp/merge.sh", "/tmp/merge_current"):
            assert fixed in text, f"the driver does not use {fixed}"
        text = (text.replace("/tmp/", f"{self.root}/tmp/")
                    .replace("/scratch/", f"{self.root}/scratch/")
                    .replace('"/scratch"', f'"{self.root}/scratch"')
                    .replace("/sys/fs/cgroup/", f"{self.root}/cgroup/"))
        if chunk_size is not None:
            assert self.CHUNK_SIZE_LINE in text
            text = text.replace(self.CHUNK_SIZE_LINE, f"CHUNK_SIZE = {chunk_size}")
        self.script = self.root / "input" / "run_validation.py"
        self.script.write_text(text)
        if memory_limit is not None:
            (self.root / "cgroup" / "memory.max").write_text(memory_limit + "\n")
        self.program = validation_program(self.root / "bin")

    def run(self, rows, config, output="dataset.csv", extra=()):
        input_path = self.root / "input" / "input_data"
        if rows is not None:
            input_path.write_text(rows)
        config_path = self.root / "input" / "validation_config"
        config_path.write_text(json.dumps(config))
        command = [sys.executable, str(self.script),
                   "--input", str(input_path), "--config", str(config_path),
                   "--bin", str(self.program),
                   "--output", str(self.root / "output" / output),
                   "--report", str(self.root / "output" / "validation-report.json"),
                   "--types", str(self.root / "output" / "types"), *extra]
        env = {k: v for k, v in process_environment().items() if not k.startswith("ZV_")}
        env["PYTHONPATH"] = PYTHONPATH
        return run_script(command[1], command[2:], env=env, timeout=300, roots=(self.root,))

    def report(self):
        """The report the run wrote, its JSON types kept apart (strict_json)."""
        return strict_json.loads((self.root / "output" / "validation-report.json").read_text())

    def output(self, name):
        return self.root / "output" / name

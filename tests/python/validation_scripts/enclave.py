"""A stand-in for a container of the enclave, for running the validation
scripts on this machine.

The scripts use the enclave's fixed paths (/input/..., /output/..., /scratch).
The harness copies a script into a temporary container directory and rewrites
only those fixed roots to point into it, checking first that every path the
script must use is in its text; the scripts themselves stay as they are.
"""
import importlib.util
import json
import os
import pathlib
import re
import shutil
import sys

from script_run import run_script

PROJECT = pathlib.Path(__file__).resolve().parents[3]
RESOURCES = PROJECT / "resources"
STAND_IN = pathlib.Path(__file__).resolve().parent / "stand_in"
# The enclave environment's own packages (velmora_util), shared by the
# script tests of every family.
ENCLAVE_STAND_IN = pathlib.Path(__file__).resolve().parents[1] / "enclave_stand_in"
PYTHONPATH = os.pathsep.join((str(STAND_IN), str(ENCLAVE_STAND_IN)))
# A quoted path that starts at one of the enclave's fixed roots ("/input",
# "/input/...", "/output", "/scratch", ...).
FIXED_ROOTS = re.compile(r'"/(input|output|scratch)(?=["/])')


def load_renderer():
    spec = importlib.util.spec_from_file_location("render_template", RESOURCES / "render_template.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def resource_text(resource):
    """The text of a resource file, or of a (template, version) pair as the
    build places it for that version."""
    if isinstance(resource, tuple):
        template, version = resource
        return load_renderer().render_file(RESOURCES / template, version)
    return (RESOURCES / resource).read_text()


class Container:
    def __init__(self, root):
        self.root = pathlib.Path(root)
        for name in ("input", "output", "scratch"):
            (self.root / name).mkdir(parents=True, exist_ok=True)

    def path(self, enclave_path):
        return self.root / enclave_path.lstrip("/")

    def mount(self, name, content):
        """Places an input at /input/<name>: text, bytes, or a directory to copy."""
        target = self.path("/input/" + name)
        if isinstance(content, pathlib.Path) and content.is_dir():
            shutil.copytree(content, target)
        elif isinstance(content, bytes):
            target.write_bytes(content)
        else:
            target.write_text(content)

    def install_script(self, resource, mount_name, required_paths):
        return self.install_text((RESOURCES / resource).read_text(), mount_name, required_paths)

    def install_text(self, text, mount_name, required_paths=()):
        """Mounts a script's text with its fixed roots moved into the container."""
        for fixed in required_paths:
            assert '"' + fixed in text, f"the script does not use {fixed}"
        self.mount(mount_name, FIXED_ROOTS.sub(lambda m: f'"{self.root}/{m.group(1)}', text))
        return self.path("/input/" + mount_name)

    def run(self, script, extra_env=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_")}
        env["PYTHONPATH"] = PYTHONPATH
        env.update(extra_env or {})
        return run_script(script, env=env, timeout=120)

    def read_json(self, enclave_path):
        return json.loads(self.path(enclave_path).read_text())


class DriverContainer:
    """The container of a run node of the pipelines that carry their own
    validation driver: the script's fixed roots (/tmp, /scratch and the
    cgroup memory files) are rewritten into a temporary directory, and the
    validation program is the stand-in validate.py."""

    CHUNK_SIZE_LINE = "CHUNK_SIZE = 64 * 1024 * 1024"

    def __init__(self, root, resource, chunk_size=None, memory_limit="4294967296"):
        self.root = pathlib.Path(root)
        for name in ("input", "output", "scratch", "tmp", "cgroup", "bin"):
            (self.root / name).mkdir(parents=True, exist_ok=True)
        text = resource_text(resource)
        for fixed in ("/tmp/run.sh", "/tmp/filter.sh", "/tmp/merge.sh", "/tmp/merge_current"):
            assert fixed in text, f"{resource} does not use {fixed}"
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
        self.program = self.root / "bin" / "validate"
        self.program.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{STAND_IN / "validate.py"}" "$@"\n')
        self.program.chmod(0o755)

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
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_")}
        env["PYTHONPATH"] = PYTHONPATH
        return run_script(command[1], command[2:], env=env, timeout=300)

    def report(self):
        return json.loads((self.root / "output" / "validation-report.json").read_text())

    def output(self, name):
        return self.root / "output" / name

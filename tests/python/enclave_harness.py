"""Running the enclave's scripts on this machine, shared by the script tests
of every family.

The scripts use the enclave's fixed paths (/input/..., /output/..., /scratch,
the package directory below /tmp). A test places a script in a temporary
container directory with only those fixed roots moved into it
(``moved_roots``); the scripts themselves stay as they are. The enclave
environment's own packages (velmora_util) are stood in for by
``ENCLAVE_STAND_IN``; the worker packages come from the archives the rooms
carry (``unpack``).
"""
import importlib.util
import io
import json
import os
import pathlib
import re
import shutil
import tarfile

from script_run import run_script

PROJECT = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = PROJECT / "resources"
ENCLAVE_STAND_IN = pathlib.Path(__file__).resolve().parent / "enclave_stand_in"
# The quoted roots of the enclave that Container moves: "/input", "/input/...",
# "/output", "/scratch", ...
FIXED_ROOTS = [f'"/{name}{end}' for name in ("input", "output", "scratch") for end in '"/']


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


def moved_roots(text, root, roots, renamed=None):
    """The text with each of the fixed `roots` (the beginnings of paths, as
    '"/input/') moved below the directory `root`, in one pass, so that a
    moved root is not moved again; `renamed` maps more beginnings to what
    takes their place below `root` (a quote in front is kept)."""
    places = {fixed: fixed[1:] if fixed.startswith('"') else fixed for fixed in roots}
    places.update(renamed or {})

    def place(match):
        fixed = match.group(0)
        return ('"' if fixed.startswith('"') else "") + str(root) + places[fixed]

    pattern = "|".join(map(re.escape, sorted(places, key=len, reverse=True)))
    return re.sub(pattern, place, text)


def unpack(archive, target):
    """Unpacks the bytes of a gzipped tar archive into `target`."""
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        tar.extractall(target, filter="data")
    return target


class Container:
    """A temporary container directory with the enclave's /input, /output
    and /scratch; its scripts run with the stand-ins of `pythonpath`."""

    pythonpath = str(ENCLAVE_STAND_IN)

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
        self.mount(mount_name, moved_roots(text, self.root, FIXED_ROOTS))
        return self.path("/input/" + mount_name)

    def run(self, script, extra_env=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_")}
        env["PYTHONPATH"] = self.pythonpath
        env.update(extra_env or {})
        return run_script(script, env=env, timeout=120, roots=(self.root,))

    def read_json(self, enclave_path):
        return json.loads(self.path(enclave_path).read_text())

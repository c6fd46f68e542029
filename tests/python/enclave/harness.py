"""Running the enclave's scripts on this machine, shared by the script tests
of every family.

The scripts use the enclave's fixed paths (/input/..., /output/..., /scratch,
the package directory below /tmp). A test places a script in a temporary
container directory with only those fixed roots moved into it
(``moved_roots``); the scripts themselves stay as they are. The enclave
environment's own packages (velmora_util) are stood in for by
``ENCLAVE_STAND_IN``; the worker packages come from the archives the rooms
carry (``unpack``). ``RoomEnclave`` runs the container nodes of a whole
compiled room from its node bytes, with the room's own mounts and commands;
the Python environments that rooms build and activate are made by the
stand-ins of python_env_stand_in.py.
"""
import concurrent.futures
import importlib.util
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import time

from . import python_env_stand_in, strict_json
from script_run import process_environment, run_script

PROJECT = pathlib.Path(__file__).resolve().parents[3]
RESOURCES = PROJECT / "resources"
ENCLAVE_STAND_IN = pathlib.Path(__file__).resolve().parent / "image_stand_in"
# Files that the platform, not a script, puts into a container's output:
# its log, which the debug copies take.
PLATFORM_FILES = {"container.log"}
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
        if hasattr(tarfile, "data_filter"):
            tar.extractall(target, filter="data")
        else:  # an interpreter before 3.11.4: the rooms' archives hold plain files below their root
            names = [pathlib.PurePosixPath(m.name) for m in tar if m.isfile() or m.isdir()]
            assert len(names) == len(tar.getmembers()) and not any(n.is_absolute() or ".." in n.parts for n in names)
            tar.extractall(target)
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
        env = {k: v for k, v in process_environment().items() if not k.startswith("ZV_")}
        env["PYTHONPATH"] = self.pythonpath
        env.update(extra_env or {})
        return run_script(script, env=env, timeout=600, roots=(self.root,))

    def read_json(self, enclave_path):
        return strict_json.loads(self.path(enclave_path).read_text())


# The beginnings of the enclave's absolute paths that a room's scripts and
# commands use, wherever they stand (quoted, in a shell text, an f-string).
ENCLAVE_PATHS = re.compile(r"(?<![\w./-])/(input|output|scratch|tmp|sys/fs/cgroup)(?=[/\"'\s]|$)")
# A path below a mounted directory that a script or command names:
# "/input/<mount>/<file>" (no placeholders).
NAMED_INPUT = re.compile(r"/input/([\w.-]+)/([\w./-]+)")
# The mounted static files that name the enclave's paths, which move with
# them: scripts (Python, shell) and JSON configurations.
PATH_FILES = (".py", ".sh", ".json")


def in_container(text, root):
    """The text with the enclave's fixed paths moved below `root`."""
    return ENCLAVE_PATHS.sub(lambda match: f"{root}/{match.group(1)}", text)


def node_kind(room, node):
    """"Leaf", "Parameter", "Static" or "Container": what a compute node of
    the compiled room is."""
    compute = room.by_id[node].ComputeNode
    kind = compute.WhichOneof("node")
    if kind != "Branch":
        return kind
    return "Container" if compute.Branch.output_format == 1 else "Static"


def placed_contents(room):
    """The contents that the room places (scripts, archives, configurations,
    requirements): its static nodes' bytes by node id."""
    return {n: room.content(n) for n in room.ids if node_kind(room, n) == "Static"}


class RoomEnclave:
    """Runs the container nodes of one compiled room as the enclave runs
    them: each node in a container directory of its own with the room's
    mounts (a static node gives its bytes, a container node its output, a
    leaf or parameter the data given for it, an optional leaf without data
    nothing) and the room's command, the enclave's fixed paths moved into
    the directory. `programs` maps absolute program paths of the commands
    to the stand-ins that run instead. `packages` are what the stand-in pip
    of a room's Python environment installs: a requirement's name and the
    package directory it copies, or None for a package the image's
    interpreter holds; a script that a node runs in an environment runs as
    the node's own command would run it (in the test process when it opens
    a Spark session). `env` holds further environment variables of every
    command (the settings of stand-ins)."""

    def __init__(self, room, root, data, pythonpath=str(ENCLAVE_STAND_IN), programs=None, packages=None, env=None):
        self.room, self.root, self.data = room, pathlib.Path(root), dict(data)
        self.pythonpath, self.programs, self.env = pythonpath, dict(programs or {}), dict(env or {})
        self.packages = {name: None if path is None else str(path) for name, path in (packages or {}).items()}
        self.outputs, self.ran = {}, []
        self.image_bin = self.root / "image-bin"
        self.image_bin.mkdir(parents=True, exist_ok=True)
        python_env_stand_in.install_image_python(self.image_bin)

    def kind(self, node):
        """"Leaf", "Parameter", "Static" or "Container"."""
        return node_kind(self.room, node)

    def run(self, node, data=None, name=None, without=()):
        """Runs `node`, with `data` over the enclave's; its output is kept
        under `name` (the node's id by default). The mounts of the nodes
        `without` are left out, as the enclave leaves out an input that
        is not there."""
        data = {**self.data, **(data or {})}
        box = self.root / (name or node)
        for folder in ("input", "output", "scratch", "tmp", "sys/fs/cgroup"):
            (box / folder).mkdir(parents=True)
        (box / "sys/fs/cgroup/memory.max").write_text("4294967296\n")
        for path, dependency in self.room.mounts(node):
            if dependency in without:
                continue
            target = box / "input" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            kind = self.kind(dependency)
            if kind == "Container":
                assert dependency in self.outputs, f"{node} mounts {dependency}, which has not run"
                shutil.copytree(self.outputs[dependency], target)
            elif kind == "Static":
                content = self.room.content(dependency)
                target.write_bytes(in_container(content.decode(), box).encode() if path.endswith(PATH_FILES) else content)
            elif dependency in data:
                content = data[dependency]
                if isinstance(content, pathlib.Path):
                    shutil.copytree(content, target) if content.is_dir() else shutil.copy(content, target)
                else:
                    target.write_bytes(content if isinstance(content, bytes) else content.encode())
        command = [self.programs[word] if word in self.programs else in_container(word, box)
                   for word in self.room.image(node).command]
        env = {k: v for k, v in process_environment().items() if not k.startswith("ZV_")}
        handoffs = box / "handoffs"
        env.update(PYTHONPATH=self.pythonpath, PATH=f"{self.image_bin}{os.pathsep}{env.get('PATH', '')}",
                   KVL_ENV_HANDOFF=str(handoffs), KVL_PACKAGE_INDEX=json.dumps(self.packages), **self.env)
        if command[0] in ("python", "python3"):
            result = run_script(command[1], command[2:], env=env, timeout=300, roots=(box,))
        else:
            result = self._command(command, env, handoffs, box)
        self.outputs[name or node] = box / "output"
        self.ran.append(node)
        return result

    @staticmethod
    def _command(command, env, handoffs, box, timeout=600):
        """Runs a command as the node's: the scripts it starts in a Python
        environment are handed back by the stand-in python and run here (in
        the test process when they open a Spark session), the stand-in then
        ending as the script did, so that the command's own exit status and
        output are the node's."""
        with open(box / "command.out", "w+") as out, open(box / "command.err", "w+") as err:
            process = subprocess.Popen(command, env=env, stdout=out, stderr=err, text=True)
            served, deadline = set(), time.monotonic() + timeout
            while True:
                ended = process.poll() is not None
                for handed in sorted(handoffs.glob("handoff-*.json")) if handoffs.exists() else ():
                    if handed.name in served:
                        continue
                    served.add(handed.name)
                    run = json.loads(handed.read_text())
                    done = run_script(run["argv"][0], run["argv"][1:], env=run["env"], timeout=300, roots=(box,))
                    outcome = {"returncode": done.returncode, "stdout": done.stdout, "stderr": done.stderr}
                    written = handed.with_name(handed.name[:-len(".json")] + ".done.tmp")
                    written.write_text(json.dumps(outcome))
                    written.rename(handed.with_name(handed.name[:-len(".json")] + ".done"))
                if ended:
                    break
                if time.monotonic() > deadline:
                    process.kill()
                    process.wait()
                    break
                time.sleep(0.02)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())

    def run_all(self, nodes, data=None):
        """Runs the nodes, each once the container nodes it depends on have
        run, those that wait for none of the others side by side; each must
        succeed."""
        waiting = list(nodes)
        while waiting:
            ready = [n for n in waiting if not {d for d in self.room.branch(n).dependencies
                                                 if self.kind(d) == "Container"} & set(waiting)]
            assert ready, f"the nodes wait for each other: {waiting}"
            with concurrent.futures.ThreadPoolExecutor(len(ready)) as pool:
                results = list(pool.map(lambda n: (n, self.run(n, data)), ready))
            for node, result in results:
                assert result.returncode == 0, f"{node}: {result.stderr}"
            waiting = [n for n in waiting if n not in ready]

    def upstream(self, node):
        """The container nodes that `node` waits for, directly or not."""
        found, waiting = set(), [node]
        while waiting:
            for dependency in self.room.branch(waiting.pop()).dependencies:
                if self.kind(dependency) == "Container" and dependency not in found:
                    found.add(dependency)
                    waiting.append(dependency)
        return found

    def waiting_for(self, node):
        """The container nodes that wait for `node`, directly or not: the
        enclave runs none of them unless `node` succeeds."""
        return {n for n in self.room.containers() if node in self.upstream(n)}

    def failed_validation(self, table):
        """Runs the validation of `table` and what it waits for, upstream
        first: (the validation's report, the result of its check)."""
        check = table + "_validation_check"
        self.run_all(sorted(self.upstream(check) | {table + "_validation_report"} - {check}))
        return self.json(table + "_validation", "validation-report.json")["report"], self.run(check)

    def unwritten_reads(self, node):
        """The files below a mounted container output that the node's
        script or command names and that output lacks, as (node, file)."""
        mounts = dict(self.room.mounts(node))
        texts = [" ".join(self.room.image(node).command)]
        texts += [self.room.content(d).decode() for p, d in mounts.items()
                  if p.endswith(PATH_FILES) and self.kind(d) == "Static"]
        missing = set()
        for text in texts:
            for path, name in NAMED_INPUT.findall(text):
                upstream = mounts.get(path)
                if upstream in self.outputs and not (self.outputs[upstream] / name).exists():
                    missing.add((upstream, name))
        return missing

    def json(self, node, name):
        return strict_json.loads((self.outputs[node] / name).read_text())

"""Stand-ins for the programs that build and use a room's Python virtual
environment inside a container (RoomEnclave puts them on the PATH):

    python_env_stand_in.py venv [--system-site-packages] DIR
    python_env_stand_in.py pip DIR install -r REQUIREMENTS | list --format=json
    python_env_stand_in.py python DIR ARGS...

"venv" makes the folders of an environment at DIR: bin/activate (which finds
the environment where it lies, so that an environment unpacked elsewhere
works), bin/python, bin/python3 and bin/pip, and an empty site-packages.
The environment's pip installs nothing from a network: a requirement
"name==version" is looked up in the JSON object of KVL_PACKAGE_INDEX (a
name and the package directory copied into site-packages, or null for a
package that the image's interpreter already holds); any other requirement
fails as pip fails. What it installed is kept in DIR/installed.json and
listed by "pip list --format=json".

The environment's python runs with site-packages and the enclave image's
own packages (velmora_util) on its path. Given a script while
KVL_ENV_HANDOFF names a folder, it hands the run back instead: it writes the
script, its arguments and the environment it would run with to a file
there, the test runs the script (in the test process when the script opens
a Spark session), and the stand-in ends as the script did, with its output
and its exit status: the command that activated the environment goes on
from there and decides the node's outcome.
"""
import json
import os
import pathlib
import re
import shutil
import sys
import time

IMAGE_PACKAGES = pathlib.Path(__file__).resolve().parent / "image_stand_in"
REQUIREMENT = re.compile(r"^([A-Za-z0-9][A-Za-z0-9_.-]*)\s*(?:==\s*(\S+))?\s*$")

ACTIVATE = """\
# The stand-in environment, wherever it was unpacked.
VIRTUAL_ENV="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VIRTUAL_ENV
export PATH="$VIRTUAL_ENV/bin:$PATH"
"""


# The image's "python" (on the PATH before the environment's): its module
# "venv" is the stand-in's.
IMAGE_PYTHON = """\
#!/bin/sh
if [ "$1" = "-m" ] && [ "$2" = "venv" ]; then
    shift 2
    exec "{executable}" "{stand_in}" venv "$@"
fi
exec "{executable}" "$@"
"""


def install_image_python(directory):
    """Writes the image's "python" and "python3" into `directory`."""
    for name in ("python", "python3"):
        path = pathlib.Path(directory) / name
        path.write_text(IMAGE_PYTHON.format(executable=sys.executable, stand_in=pathlib.Path(__file__).resolve()))
        path.chmod(0o755)


def program(tool):
    return f'#!/bin/sh\nexec "{sys.executable}" "{pathlib.Path(__file__).resolve()}" {tool} "$(dirname "$0")/.." "$@"\n'


def venv(args):
    *options, target = args
    root = pathlib.Path(target)
    (root / "bin").mkdir(parents=True)
    (root / "site-packages").mkdir()
    (root / "installed.json").write_text("[]")
    (root / "pyvenv.cfg").write_text(
        f"include-system-site-packages = {'true' if '--system-site-packages' in options else 'false'}\n")
    (root / "bin" / "activate").write_text(ACTIVATE)
    for name, tool in (("python", "python"), ("python3", "python"), ("pip", "pip")):
        (root / "bin" / name).write_text(program(tool))
        (root / "bin" / name).chmod(0o755)
    return 0


def pip(root, args):
    root = pathlib.Path(root)
    installed = json.loads((root / "installed.json").read_text())
    if args == ["list", "--format=json"]:
        print(json.dumps(installed))
        return 0
    if len(args) != 3 or args[:2] != ["install", "-r"]:
        print(f"ERROR: the stand-in pip does not know {args}", file=sys.stderr)
        return 2
    index = json.loads(os.environ.get("KVL_PACKAGE_INDEX", "{}"))
    added = []
    for line in pathlib.Path(args[2]).read_text().splitlines():
        line = line.split("#")[0].strip()
        if not line:
            continue
        match = REQUIREMENT.match(line)
        if match is None or match.group(1) not in index:
            print(f"ERROR: No matching distribution found for {line}", file=sys.stderr)
            return 1
        name, version = match.groups()
        if index[name] is not None:
            source = pathlib.Path(index[name])
            shutil.copytree(source, root / "site-packages" / source.name)
        added.append({"name": name, "version": version or "0"})
    (root / "installed.json").write_text(json.dumps(installed + added))
    if added:
        print("Successfully installed " + " ".join(f"{p['name']}-{p['version']}" for p in added))
    return 0


def python(root, args):
    root = pathlib.Path(root).resolve()
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(root / "site-packages"), str(IMAGE_PACKAGES)] + [p for p in [env.get("PYTHONPATH")] if p])
    handoff = env.pop("KVL_ENV_HANDOFF", None)
    if handoff and args and os.path.isfile(args[0]):
        return handed_back(pathlib.Path(handoff), {"argv": args, "env": env})
    os.execve(sys.executable, [sys.executable, *args], env)


# How long a handed-back script may take.
HANDOFF_SECONDS = 600


def handed_back(folder, run):
    """Hands the run of a script back to the test (a file in `folder`,
    handoff-N.json), waits until the test has run it (handoff-N.done:
    its exit status and output) and ends as the script ended: its output
    on this program's own, its exit status this program's, so that what
    the command that started it does next sees the script's outcome."""
    folder.mkdir(parents=True, exist_ok=True)
    number = 0
    while True:  # the first number no other run has claimed
        try:
            open(folder / f"handoff-{number}.claim", "x").close()
            break
        except FileExistsError:
            number += 1
    written = folder / f"handoff-{number}.tmp"
    written.write_text(json.dumps(run))
    written.rename(folder / f"handoff-{number}.json")
    done = folder / f"handoff-{number}.done"
    deadline = time.monotonic() + HANDOFF_SECONDS
    while not done.exists():
        if time.monotonic() > deadline:
            print(f"the test did not run the handed-back script {run['argv'][0]}", file=sys.stderr)
            return 124
        time.sleep(0.02)
    outcome = json.loads(done.read_text())
    sys.stdout.write(outcome["stdout"])
    sys.stderr.write(outcome["stderr"])
    return outcome["returncode"]


if __name__ == "__main__":
    tool, rest = sys.argv[1], sys.argv[2:]
    if tool == "venv":
        sys.exit(venv(rest))
    sys.exit({"pip": pip, "python": python}[tool](rest[0], rest[1:]))

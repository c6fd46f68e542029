"""The Python environment scripts, run on this machine with the enclave's
fixed roots rewritten into a temporary directory: the creation script builds
and publishes an environment, the activation script unpacks it and runs a
script inside it."""
import os
import re
import shutil
import subprocess
import sys

import pytest

from enclave import strict_json
from enclave.validation import RESOURCES

RUN_SECONDS = 45  # rough time of the longest unit of work here (the workers start it early)

CREATION = RESOURCES / "data_science/v9/env/env_creation.py"
ACTIVATION = RESOURCES / "data_science/v9/env/env_activation.sh"
CREATION_ROOTS = ("/input/", "/output", "/scratch", "/tmp/")
ACTIVATION_ROOTS = ("/input/", "/scratch")

pytestmark = pytest.mark.skipif(shutil.which("zstd") is None, reason="needs zstd")


def remapped(path, root, roots):
    text = path.read_text()
    for fixed in roots:
        assert fixed in text, f"{path.name} does not use {fixed}"
    # One pass, so that the new root (itself below /tmp) is not rewritten again.
    pattern = "|".join(re.escape(fixed) for fixed in roots)
    return re.sub(pattern, lambda match: str(root) + match.group(0), text)


def container(root):
    for name in ("input", "output", "scratch", "tmp"):
        (root / name).mkdir(parents=True, exist_ok=True)
    return root


def build(root, requirements):
    container(root)
    (root / "input" / "requirements.txt").write_text(requirements)
    script = root / "input" / "env_creation.py"
    script.write_text(remapped(CREATION, root, CREATION_ROOTS))
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, timeout=600)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    root = tmp_path_factory.mktemp("enclave")
    return root, build(root, "")


def test_creation_publishes_the_environment_and_its_report(built):
    root, result = built
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in (root / "output").iterdir()) == ["custom_environment.tar.zst", "report.json"]
    report = strict_json.loads((root / "output" / "report.json").read_text())
    assert list(report) == ["create_env_stdout_log", "create_env_stderr_log", "pip_list"]
    # Both logs are texts; pip's listing a list of packages, each named
    # by texts.
    assert all(isinstance(report[k], str) for k in ("create_env_stdout_log", "create_env_stderr_log"))
    assert all(isinstance(p["name"], str) and isinstance(p["version"], str) for p in report["pip_list"])
    assert "pip" in [package["name"] for package in report["pip_list"]]
    log = report["create_env_stdout_log"]
    for label in ("pip install requirements", "compress virtual environment", "move environment to output"):
        assert f"Starting '{label}'" in log
    assert log.count("Completed in ") == 3


def test_activation_runs_the_script_inside_the_environment(built, tmp_path):
    root, result = built
    assert result.returncode == 0, result.stderr
    # The build container's scratch space is gone; only the archive travels.
    shutil.rmtree(root / "scratch" / "custom_environment")
    (root / "input" / "custom_environment").mkdir(exist_ok=True)
    shutil.copy(root / "output" / "custom_environment.tar.zst", root / "input" / "custom_environment")
    activation = root / "input" / "env_activation.sh"
    activation.write_text(remapped(ACTIVATION, root, ACTIVATION_ROOTS))
    probe = root / "input" / "probe.py"
    probe.write_text("import sys\nprint('prefix=' + sys.prefix)\nprint('args=' + ','.join(sys.argv[1:]))\n")
    run = subprocess.run(["bash", str(activation), str(probe)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert f"prefix={root}/scratch/custom_environment" in run.stdout
    for label in ("copy environment to scratch", "decompress environment", "remove compressed environment"):
        assert f"Starting '{label}'" in run.stdout
    assert not (root / "scratch" / "custom_environment.tar.zst").exists()


def test_activation_fails_without_the_archive(tmp_path):
    root = container(tmp_path)
    activation = root / "input" / "env_activation.sh"
    activation.write_text(remapped(ACTIVATION, root, ACTIVATION_ROOTS))
    probe = root / "input" / "probe.py"
    probe.write_text("print('ran')\n")
    run = subprocess.run(["bash", str(activation), str(probe)], capture_output=True, text=True, timeout=60)
    assert run.returncode != 0
    assert "ran" not in run.stdout


def test_failed_build_reports_the_shell_output(tmp_path):
    result = build(tmp_path, "./no-such-package-directory\n")
    assert result.returncode != 0
    assert "Exception: Environment creation failed, out=" in result.stderr
    assert " err=" in result.stderr
    assert not (tmp_path / "output" / "report.json").exists()

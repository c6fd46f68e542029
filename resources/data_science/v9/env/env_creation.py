# Builds the room's Python virtual environment inside the enclave.
#
# Installs the packages of /input/requirements.txt into a fresh virtual
# environment, publishes it as /output/custom_environment.tar.zst and writes
# /output/report.json with the build's output and the installed packages.
import json
import subprocess

CREATE_ENV_SCRIPT = r"""
set -euo pipefail

time_execution() {
    local label="$1"
    shift
    echo "Starting '$label'"
    echo "Running $*"
    local start
    start=$(date +%s)
    eval "$@"
    echo "Completed in $(( $(date +%s) - start )) seconds"
}

# pip needs git for packages that come from git repositories.
for dir in /nix/store/*git*/bin/ /nix/store/*zstd*/bin/; do
    if [ -d "$dir" ]; then
        export PATH="$dir:$PATH"
    fi
done
for lib in /nix/store/*zlib*/lib/libz.so /nix/store/*gcc*/lib/libstdc++.so; do
    if [ -e "$lib" ]; then
        export LD_LIBRARY_PATH="$(dirname "$lib"):${LD_LIBRARY_PATH:-}"
    fi
done
export PYTHONPATH="$(python -c 'import sys; print(sys.path[-1])')"

python -m venv --system-site-packages /scratch/custom_environment
source /scratch/custom_environment/bin/activate

time_execution "pip install requirements" pip install -r /input/requirements.txt
pip list --format=json > /tmp/pip_list.json
time_execution "compress virtual environment" "tar -cf - -C /scratch custom_environment | zstd -19 -T0 -o /scratch/custom_environment.tar.zst"
time_execution "move environment to output" mv /scratch/custom_environment.tar.zst /output
"""


def main():
    with open("/tmp/create_env.sh", "w") as script:
        script.write(CREATE_ENV_SCRIPT)
    result = subprocess.run(
        ["bash", "/tmp/create_env.sh"], capture_output=True, text=True
    )
    if result.returncode != 0:
        raise Exception(
            "Environment creation failed, out=" + result.stdout + " err=" + result.stderr
        )
    with open("/tmp/pip_list.json") as pip_list:
        packages = json.load(pip_list)
    with open("/output/report.json", "w") as report:
        json.dump(
            {
                "create_env_stdout_log": result.stdout,
                "create_env_stderr_log": result.stderr,
                "pip_list": packages,
            },
            report,
        )


if __name__ == "__main__":
    main()

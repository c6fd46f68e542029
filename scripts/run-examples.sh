#!/usr/bin/env bash
# The main job: installs what building the package needs, builds and installs
# it into the virtual environment (scripts/venv.sh), then runs every bundled
# example under examples/ and prints a summary of each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --examples
. scripts/venv.sh
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
echo "installed into the virtual environment $KVL_VENV"
cd examples && exec python3 run.py

#!/usr/bin/env bash
# The main job: installs what is needed, builds and installs the package, then
# runs every bundled example under examples/ and prints a summary of each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
cd examples && exec python3 run.py

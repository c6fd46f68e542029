#!/usr/bin/env bash
# The main job: installs what building the package needs, builds and installs
# it into the virtual environment (scripts/venv.sh), then runs every bundled
# example under examples/ and prints a summary of each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --examples
. scripts/venv.sh
need_tool() {  # need_tool TOOL DEBIAN_PACKAGE WHAT
  command -v "$1" >/dev/null 2>&1 || { echo "$3 needs $1 (Debian package $2), which is not installed" >&2; exit 1; }
}
need_tool g++ g++ "building the package"
need_tool make make "building the package"
# The build tree the test command (scripts/test.sh) extends with the unit
# tests and benchmarks: the core is compiled once for both.
echo "building the package (the C++ core and the module) and installing it: this takes a few minutes"
echo "  (about 6 on 2 cores; pip prints nothing until it is done)"
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -C build-dir=build/release -C cmake.define.KVL_BUILD_TESTS=OFF -C cmake.define.KVL_BUILD_BENCH=OFF .
echo "installed into the virtual environment $KVL_VENV"
cd examples && exec python3 run.py

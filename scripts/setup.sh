#!/usr/bin/env bash
# Installs what is needed, from Debian's packages and PyPI, and makes the
# virtual environment the Python packages go into (scripts/venv.sh says
# where it is). Safe to run again; it skips what is present. The Debian
# packages need root or sudo; without either it names the missing ones and
# the command that brings them, and stops. VELMORA_SKIP_APT=1 leaves Debian
# alone and goes on with what is there.
#   bash scripts/setup.sh             everything the build, the tests and the
#                                     benchmarks need
#   bash scripts/setup.sh --examples  only what building the package and
#                                     running the bundled examples need
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case "$mode" in all|--examples) ;; *) echo "usage: setup.sh [--examples]" >&2; exit 2 ;; esac

# The package's build: a C++20 compiler and the OpenSSL headers (CMake and
# Ninja come from PyPI).
apt_packages=(g++ make libssl-dev)
if [ "$mode" = all ]; then
  # zstd, the GoogleTest and protobuf packages: the unit tests and their
  # reference codec; protoc: the tests read compiled rooms with the protobuf
  # runtime; clang with its runtime: the sanitizer build and the fuzz targets.
  # openjdk-17-jre-headless: the Java runtime of the local Spark session on
  # which the tests run the enclave scripts' Spark paths.
  # libsimdjson-dev: the JSON benchmark's peer.
  # procps: pgrep and pkill, with which the test command reprioritises and
  # stops its background builds.
  apt_packages+=(zstd libgtest-dev libgmock-dev protobuf-compiler libprotobuf-dev clang libclang-rt-14-dev
                 openjdk-17-jre-headless libsimdjson-dev procps)
fi
# Debian's own Python: its venv module and its headers are packages of their
# own (another Python brings both).
if command -v python3 >/dev/null 2>&1 && [[ "$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)" == /usr/bin/* ]]; then
  python3 -c 'import ensurepip' 2>/dev/null || apt_packages+=(python3-venv)
  python3 -c 'import os, sysconfig; os.stat(sysconfig.get_paths()["include"] + "/Python.h")' 2>/dev/null ||
    apt_packages+=(python3-dev)
fi
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
elif [ "${VELMORA_SKIP_APT:-}" != 1 ]; then
  echo "setup: this is not a Debian system (no dpkg-query); run again with VELMORA_SKIP_APT=1 to go on" >&2
  echo "  with the tools that are there (a step that needs a missing one stops, naming it)" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${VELMORA_SKIP_APT:-}" = 1 ]; then
    # Debian is left alone: what is missing fails the step that needs it,
    # which names the tool.
    echo "setup: VELMORA_SKIP_APT=1: not installing the Debian packages ${missing[*]}" >&2
  elif [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    {
      echo "setup: these Debian packages are missing: ${missing[*]}"
      echo "setup: installing them needs root, and there is no sudo here. As root, run:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      echo "setup: or run again with VELMORA_SKIP_APT=1 to go on with what is there (a step that needs"
      echo "  a missing tool then stops, naming it)"
    } >&2
    exit 1
  fi
fi

. scripts/venv.sh
pip_install() {
  python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore "$@"
}
if [ "$mode" = all ]; then
  pip_install -r requirements-dev.txt
  # The benchmarks' peers (orjson, msgspec): benchmark dependencies only.
  pip_install -r bench/requirements.txt
else
  # The build backend, and the protobuf runtime that decodes the outputs.
  pip_install -r requirements-build.txt protobuf
fi

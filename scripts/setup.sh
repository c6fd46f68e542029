#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need, from
# Debian's packages and PyPI. Safe to run again; it skips what is present.
set -euo pipefail

# openjdk-17-jre-headless: the Java runtime of the local Spark session on
# which the tests run the enclave scripts' Spark paths.
# libsimdjson-dev: the JSON benchmark's peer.
# procps: pgrep and pkill, with which the test command reprioritises and
# stops its background builds.
apt_packages=(g++ make zstd libssl-dev libgtest-dev libgmock-dev protobuf-compiler libprotobuf-dev clang libclang-rt-14-dev
              openjdk-17-jre-headless libsimdjson-dev procps)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore -r "$(dirname "$0")/../requirements-dev.txt"
# The benchmarks' peers (orjson, msgspec): benchmark dependencies only.
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore -r "$(dirname "$0")/../bench/requirements.txt"

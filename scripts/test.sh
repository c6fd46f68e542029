#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   1. builds and installs the package with pip and runs the Python tests on it,
#   2. builds the core with its GoogleTest unit tests and runs them,
#   3. builds core, unit tests and module again with AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs both suites on that build (the
#      enclave-script tests run no code of ours, so they are left out there),
#   4. builds the fuzz targets with clang and gives each a short smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

echo "== pip install ."
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .

echo "== Python tests (installed package)"
(cd "$root/tests/python" && python3 -m pytest -q -p no:cacheprovider --rootdir "$root" .)

echo "== core unit tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_BUILD_MODULE=OFF >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

echo "== sanitizer pass (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"
preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
(cd "$root/tests/python" && LD_PRELOAD="$preload" PYTHONPATH="$root/build-asan/python" \
  KVL_EXPECT_INPLACE="$root/build-asan/python" \
  python3 -m pytest -q -p no:cacheprovider --rootdir "$root" --ignore=validation_scripts .)

if [ -d fuzz ] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  echo "== fuzz smoke run"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
    -DKVL_BUILD_FUZZ=ON -DKVL_BUILD_TESTS=OFF -DKVL_BUILD_MODULE=OFF -DKVL_ONLY_LAYERS="error;codec;json;proto" >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for f in build-fuzz/fuzz/*/fuzz_*; do
    [ -x "$f" ] || continue
    log="build-fuzz/$(basename "$f").log"
    if ! "$f" -max_total_time=10 -rss_limit_mb=4096 -artifact_prefix=build-fuzz/ >"$log" 2>&1; then
      echo "fuzz target $f failed:"; tail -n 60 "$log"; exit 1
    fi
    echo "fuzz smoke run ok: $(basename "$f")"
  done
fi
echo "== all tests passed"

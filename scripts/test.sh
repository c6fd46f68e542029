#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   1. builds and installs the package with pip and runs the Python tests on it,
#   2. builds the core with its GoogleTest unit tests and runs them,
#   3. builds core, unit tests and module again with AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs both suites on that build (the
#      enclave-script tests run no code of ours, so they are left out there),
#   4. builds the fuzz targets with clang and gives each a short smoke run,
#   5. builds every benchmark and runs each once on a small input, so that
#      none of them can rot (seconds each; the figures are not checked).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

# A file committed in the middle of a merge would build and pass unnoticed.
if git rev-parse --git-dir >/dev/null 2>&1 && git grep -nE '^(<<<<<<< |>>>>>>> )' -- . ; then
  echo "merge conflict markers in tracked files" >&2
  exit 1
fi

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
  python3 -m pytest -q -p no:cacheprovider --rootdir "$root" --ignore=validation_scripts --ignore=data_lab_scripts --ignore=lookalike_scripts --ignore=ab_media_scripts .)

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
echo "== benchmark smoke run"
# On the unit tests' build, whose core is built already: only the benchmark
# programs are compiled here.
cmake -S . -B build-test -DKVL_BUILD_BENCH=ON >/dev/null
cmake --build build-test -j "$jobs"
bench_runs=(
  "build-test/bench/data_science/bench_ds_pins"
  "build-test/bench/data_science_v16_nodes/bench_ds16_nodes"
  "python3 bench/json/run.py build-test/bench/json/bench_json --size 1 --rounds 2"
  "python3 bench/proto/run.py build-test/bench/proto/bench_proto --rounds 2 --nodes 1000"
  "python3 bench/python/bench_data_science.py --sizes 100 1000 --repeat 1 --commits 100"
  "python3 bench/python/bench_media_insights.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_ab_media.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_ab_media_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --version 3"
  "python3 bench/python/bench_lookalike_worker.py --users 2000"
  "python3 bench/python/bench_worker_scale.py --users 2000 --cores 2 --jvm-memory 1g --only ingest_matching ingest_audiences overlap_basic baseline_overlap"
)
# Every benchmark program and script must have a run here.
for b in build-test/bench/*/bench_* bench/python/bench_*.py; do
  [ -f "$b" ] || continue
  printf '%s\n' "${bench_runs[@]}" | grep -q "$b" || { echo "benchmark $b has no smoke run"; exit 1; }
done
for i in "${!bench_runs[@]}"; do
  run=${bench_runs[$i]}
  log="build-test/bench-run-$i.log"
  if ! $run >"$log" 2>&1; then
    echo "benchmark run failed: $run"; tail -n 40 "$log"; exit 1
  fi
  echo "benchmark smoke run ok: $run"
done
echo "== all tests passed"

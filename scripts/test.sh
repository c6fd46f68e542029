#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   1. builds the core once, optimised, with its GoogleTest unit tests and
#      benchmarks, installs the package from that build with pip, checks the
#      worker packages' type hints (mypy) and runs the Python tests on the
#      package, then the unit tests,
#   2. builds core, unit tests, module and fuzz targets once more with clang,
#      AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage
#      instrumentation (-O0), and runs both suites on that build (the
#      enclave-script tests run no code of ours, so they are left out there;
#      the module is loaded with clang's shared sanitizer runtime),
#   3. gives every fuzz target of that build a short smoke run, as many at a
#      time as there are cores,
#   4. runs each benchmark once on a small input, so that none of them can
#      rot (seconds each, as many at a time as there are cores; the figures
#      are not checked).
# The Python tests run on every core (pytest-xdist); the script ends with the
# wall time of each stage and the slowest tests of both Python passes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
logs="$root/build/test-logs"
mkdir -p "$logs"
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

stage_names=()
stage_seconds=()
stage_name=""
stage_start=0
stage() {  # stage NAME: ends the running stage and starts NAME
  local now
  now=$(date +%s)
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name")
    stage_seconds+=($((now - stage_start)))
  fi
  stage_name=$1
  stage_start=$now
  [ -z "$1" ] || echo "== $1 ($(date -u +%T))"
}
report() {
  local status=$? total=0 i
  stage ""
  echo
  echo "stage                     wall time"
  for i in "${!stage_names[@]}"; do
    printf '%-24s %4d:%02d\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
    total=$((total + stage_seconds[i]))
  done
  printf '%-24s %4d:%02d  (%d cores)\n' "total" $((total / 60)) $((total % 60)) "$jobs"
  for pass in python sanitizer; do
    [ -f "$logs/pytest-$pass.log" ] || continue
    echo
    echo "slowest tests ($pass pass):"
    sed -n '/slowest 10 durations/,/^=/{/slowest 10 durations/d;/^=/d;p}' "$logs/pytest-$pass.log"
  done
  if [ "$status" -eq 0 ] && [ -n "$finished" ]; then
    echo "== all tests passed"
  else
    echo "== FAILED (exit $status)"
    [ "$status" -ne 0 ] || exit 1
  fi
}
finished=""
trap report EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Prints the compiler warnings of a build log: a build is to print none.
warnings() {
  if grep -q "warning:" "$1"; then
    echo "compiler warnings ($(grep -c "warning:" "$1")), see $1:"
    grep "warning:" "$1" | sort | uniq -c | sort -rn | head -n 20
  fi
}

# pytest on every core; exit code 5 (no test collected) is a failure too.
run_pytest() {  # run_pytest PASS ARGS...
  local pass=$1
  shift
  local status=0
  # With a test worker on every core, the numeric libraries that the scripts
  # load (OpenMP, BLAS) get one thread each, not a pool of every core each.
  (cd "$root/tests/python" && export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 &&
    python3 -m pytest -q -p no:cacheprovider --rootdir "$root" \
    -n "$jobs" --dist loadfile --durations=10 "$@") 2>&1 | tee "$logs/pytest-$pass.log" || status=$?
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 5 ] && echo "pytest collected no tests ($pass pass)" >&2
    return "$status"
  fi
}

stage "setup"
bash scripts/setup.sh

# A file committed in the middle of a merge would build and pass unnoticed.
if git rev-parse --git-dir >/dev/null 2>&1 && git grep -nE '^(<<<<<<< |>>>>>>> )' -- . ; then
  echo "merge conflict markers in tracked files" >&2
  exit 1
fi

stage "install"
# One optimised build serves the package, the unit tests and the benchmarks:
# pip builds it in build/release with both switched on and installs only the
# package from it.
python3 -m pip install -v --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -C build-dir=build/release -C cmake.define.KVL_BUILD_TESTS=ON -C cmake.define.KVL_BUILD_BENCH=ON . \
  >"$logs/install.log" 2>&1 || { tail -n 80 "$logs/install.log"; exit 1; }
warnings "$logs/install.log"

stage "Python tests"
# The type check of the worker packages (configured in pyproject.toml).
python3 -m mypy --cache-dir build/mypy-cache
run_pytest python .

stage "unit tests"
ctest --test-dir build/release --output-on-failure -j "$jobs"

stage "sanitizer pass"
# One clang build serves the sanitizer pass and the fuzz targets: the core,
# the unit tests and the module with AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzzers' coverage instrumentation (KVL_SANITIZE with KVL_BUILD_FUZZ),
# unoptimised with line tables: this build is compiled on every run and its
# suites are short, and at -O1 it took twice the compile time (a minute more
# of the suites' run against eight of compiling on two cores).
fuzz_targets=($(sed -n 's/^ *\(add_executable\|kvl_fuzz_target\)(\(fuzz_[A-Za-z0-9_]*\).*/\2/p' fuzz/*/CMakeLists.txt))
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
  -DKVL_SANITIZE=ON -DKVL_BUILD_FUZZ=ON -DKVL_BUILD_TESTS=ON >/dev/null
for name in "${fuzz_targets[@]}"; do
  ninja -C build-asan -t query "$name" >/dev/null 2>&1 || { echo "fuzz target $name not configured" >&2; exit 1; }
done
cmake --build build-asan >"$logs/build-asan.log" 2>&1 || { grep -A12 "error" "$logs/build-asan.log" | head -n 80; exit 1; }
warnings "$logs/build-asan.log"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"
# Python is not instrumented: the module's sanitizer runtime (which holds the
# UndefinedBehaviorSanitizer's too) is loaded before everything else.
LD_PRELOAD="$(clang -print-file-name=libclang_rt.asan-x86_64.so)" \
  PYTHONPATH="$root/build-asan/python" KVL_EXPECT_INPLACE="$root/build-asan/python" \
  run_pytest sanitizer --ignore=validation_scripts --ignore=data_lab_scripts --ignore=lookalike_scripts \
  --ignore=ab_media_scripts .

stage "fuzz smoke"
# Every fuzz target of the sanitizer build runs for 10 seconds, as many at a
# time as there are cores.
fuzz_run() {  # fuzz_run NAME: one smoke run, its output in the logs
  local f
  f=$(ls build-asan/fuzz/*/"$1")
  "$f" -max_total_time=10 -rss_limit_mb=4096 -artifact_prefix=build-asan/ >"$logs/$1.log" 2>&1
}
fuzz_pids=()
for name in "${fuzz_targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_run "$name" &
  fuzz_pids+=($!)
done
fuzz_failed=0
for i in "${!fuzz_targets[@]}"; do
  name=${fuzz_targets[$i]}
  if wait "${fuzz_pids[$i]}"; then
    echo "fuzz smoke run ok: $name"
  else
    echo "fuzz target $name failed:"; tail -n 60 "$logs/$name.log"; fuzz_failed=1
  fi
done
[ "$fuzz_failed" -eq 0 ] || exit 1

stage "benchmark smoke"
bench_runs=(
  "build/release/bench/data_science/bench_ds_pins"
  "build/release/bench/data_science_v16_nodes/bench_ds16_nodes"
  "python3 bench/json/run.py build/release/bench/json/bench_json --size 1 --rounds 2"
  "python3 bench/proto/run.py build/release/bench/proto/bench_proto --rounds 2 --nodes 1000"
  "python3 bench/python/bench_data_science.py --sizes 100 1000 --repeat 1 --commits 100"
  "python3 bench/python/bench_media_insights.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_ab_media.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_families.py --rounds 1 --repeat 1"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_ab_media_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --version 3"
  "python3 bench/python/bench_lookalike_worker.py --users 2000"
  "python3 bench/python/bench_worker_scale.py --users 2000 --cores 2 --jvm-memory 1g --only ingest_matching ingest_audiences overlap_basic baseline_overlap"
)
# Every benchmark program and script must have a run here.
for b in build/release/bench/*/bench_* bench/python/bench_*.py; do
  [ -f "$b" ] || continue
  printf '%s\n' "${bench_runs[@]}" | grep -q "$b" || { echo "benchmark $b has no smoke run"; exit 1; }
done
# As many runs at a time as there are cores, each with its own log.
bench_pids=()
for i in "${!bench_runs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ${bench_runs[$i]} >"$logs/bench-run-$i.log" 2>&1 &
  bench_pids+=($!)
done
bench_failed=0
for i in "${!bench_runs[@]}"; do
  run=${bench_runs[$i]}
  if wait "${bench_pids[$i]}"; then
    echo "benchmark smoke run ok: $run"
  else
    echo "benchmark run failed: $run"; tail -n 40 "$logs/bench-run-$i.log"; bench_failed=1
  fi
done
[ "$bench_failed" -eq 0 ] || exit 1
finished=1

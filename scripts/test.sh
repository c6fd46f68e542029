#!/usr/bin/env bash
# The whole test suite: installs what it needs (into the virtual environment
# of scripts/venv.sh, where the package is installed too), then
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
#      rot (scripts/bench_smoke.sh: as many at a time as there are cores; the
#      figures are not checked).
# The Python tests run on every core, the first pass on fewer where memory
# is short (pytest-xdist; tests/python/conftest.py says how the workers share
# them). With six cores or more, stages overlap where they do not wait for
# each other (see `spare`): the sanitizer build
# runs beside the install and the Python tests at low priority, its Python
# tests start once its module is built, and the benchmark smoke runs beside
# the sanitizer pass. The script ends with the wall time of each stage and
# the slowest tests of both Python passes.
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
  stop_background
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
  fi
  echo "the logs of every stage are in $logs/"
  if [ "$status" -eq 0 ] && [ -z "$finished" ]; then
    exit 1
  fi
}
finished=""
background_pids=()  # the names of the background sessions (see background)
started_jobs=()     # the files of every job started beside a stage (see side_job)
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

# pytest on WORKERS workers; exit code 5 (no test collected) is a failure too.
run_pytest() {  # run_pytest PASS WORKERS ARGS...
  local pass=$1 workers=$2
  shift 2
  local status=0
  # With a test worker on every core, the numeric libraries that the scripts
  # load (OpenMP, BLAS) get one thread each, not a pool of every core each.
  (cd "$root/tests/python" && export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 &&
    python3 -m pytest -q -p no:cacheprovider --rootdir "$root" \
    -n "$workers" --dist loadgroup --no-loadscope-reorder --durations=10 -rs "$@") 2>&1 | tee "$logs/pytest-$pass.log" || status=$?
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 5 ] && echo "pytest collected no tests ($pass pass)" >&2
    return "$status"
  fi
}

. scripts/parallel_runs.sh
# Every job this script runs beside a stage is known by the files it leaves
# in $jobs_dir (scripts/jobs.sh), never by its process id: an id the script
# got long before may be another process's by the time it looks.
jobs_dir="$logs/jobs"
rm -rf "$jobs_dir"
mkdir -p "$jobs_dir"
side_job() {  # side_job NAME COMMAND...: starts COMMAND as the job NAME
  started_jobs+=("$jobs_dir/$1")
  job_start "$jobs_dir/$@"
}

# With cores to spare (six or more), stages that do not wait for each other
# overlap: the sanitizer build runs beside the install (the optimised
# build's last, longest files leave cores idle) and the Python tests (which
# leave about half the cores idle: process and JVM start-ups, the long script
# chains), and the benchmark smoke beside the sanitizer pass. On fewer cores
# the stages run one after the other: there, a build beside the Python tests
# slowed them by half, and the whole run did not get shorter.
spare=0
[ "$jobs" -lt 6 ] || spare=1

# Memory, not only cores, bounds the workers of the first Python pass: each
# keeps a Spark JVM (a heap of up to 1 GB) beside its interpreter, Spark's
# Python workers and the scripts it starts, about 1.4 GB together at its
# peak and more in the wide lookalike tests, and the sanitizer build beside
# them takes up to about 250 MB a compile job. On 15 cores and 23 GB, 15
# workers beside that build left the machine without memory: the kernel
# killed a JVM and that worker's tests failed. So each worker is given
# 1.8 GB, the build 300 MB a job and the rest of the system 1 GB of the
# memory available when the run starts; the sanitizer pass (no Spark) runs
# on every core.
avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
python_workers=$(( (avail_mb - 1024 - spare * jobs * 300) / 1800 ))
[ "$python_workers" -le "$jobs" ] || python_workers=$jobs
[ "$python_workers" -ge 1 ] || python_workers=1

# background NAME NICENESS COMMAND...: starts COMMAND as the job NAME at low
# priority, its output in NAME.log and its wall time in NAME.seconds. It
# runs in a session of its own, and a new session gets a kernel scheduling
# group of its own, which shares the processor with the tests' group
# whatever its processes' niceness: the group is given the niceness too.
background() {
  background_pids+=("$1")
  side_job "$1" background_session "$@"
}
background_session() {
  local name=$1 niceness=$2 t0=$SECONDS status=0
  shift 2
  setsid bash -c 'echo "$1" >/proc/self/autogroup 2>/dev/null || true; exec nice -n "$1" "${@:2}"' \
    background "$niceness" "$@" >"$logs/$name.log" 2>&1 &
  echo $! >"$logs/$name.pid"
  # (the session's leader is this shell's only child: no later child can
  # have taken its id before this wait)
  wait $! || status=$?
  echo $((SECONDS - t0)) >"$logs/$name.seconds"
  return "$status"
}
# priority NAME NICENESS: gives a running background session another
# niceness (its group and its processes; a compile that runs keeps its own).
# A session that has ended is left alone: its id may be another's by now.
priority() {
  local sid pids
  ! job_ended "$jobs_dir/$1" || return 0
  sid=$(cat "$logs/$1.pid" 2>/dev/null) || return 0
  # (the session's leader may have ended: its group is then left as it is)
  { echo "$2" >"/proc/$sid/autogroup"; } 2>/dev/null || true
  pids=$(pgrep -s "$sid" || true)
  [ -z "$pids" ] || renice -n "$2" -p $pids >/dev/null 2>&1 || true
}
# A run that ends stops what it left running: the background sessions whole,
# and the jobs it started beside a stage (the type check, the sanitizer unit
# tests, the waits for the background sessions). Only those that still run:
# the id of one that has ended may be another process's by now.
stop_background() {
  local name sid files
  for name in "${background_pids[@]}"; do
    ! job_ended "$jobs_dir/$name" || continue
    sid=$(cat "$logs/$name.pid" 2>/dev/null) || continue
    pkill -s "$sid" 2>/dev/null || true
  done
  for files in "${started_jobs[@]}"; do
    job_stop "$files"
  done
}

stage "setup"
bash scripts/setup.sh
# Everything from here on runs in the virtual environment that setup made.
. scripts/venv.sh

# A file committed in the middle of a merge would build and pass unnoticed.
if git rev-parse --git-dir >/dev/null 2>&1 && git grep -nE '^(<<<<<<< |>>>>>>> )' -- . ; then
  echo "merge conflict markers in tracked files" >&2
  exit 1
fi

# A stage that needs a tool stops, naming it, where the tool is missing (as
# after `VELMORA_SKIP_APT=1 bash scripts/setup.sh` without root).
need_tool() {  # need_tool TOOL DEBIAN_PACKAGE WHAT
  command -v "$1" >/dev/null 2>&1 || { echo "$3 needs $1 (Debian package $2), which is not installed" >&2; exit 1; }
}

# One clang build serves the sanitizer pass and the fuzz targets: the core,
# the unit tests and the module with AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzzers' coverage instrumentation (KVL_SANITIZE with KVL_BUILD_FUZZ),
# unoptimised with line tables: this build is compiled on every run and its
# suites are short, and at -O1 it took twice the compile time (a minute more
# of the suites' run against eight of compiling on two cores).
fuzz_targets=($(sed -n 's/^ *\(add_executable\|kvl_fuzz_target\)(\(fuzz_[A-Za-z0-9_]*\).*/\2/p' fuzz/*/CMakeLists.txt))
configure_asan() {
  need_tool clang clang "the sanitizer build"
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
    -DKVL_SANITIZE=ON -DKVL_BUILD_FUZZ=ON -DKVL_BUILD_TESTS=ON >/dev/null
  local name
  for name in "${fuzz_targets[@]}"; do
    ninja -C build-asan -t query "$name" >/dev/null 2>&1 || { echo "fuzz target $name not configured" >&2; return 1; }
  done
}
# The unit test binaries with the longest tests (each runs as GoogleTest
# shards), and the ctest names of their shards.
long_unit_tests=(kvl_room_encoding_tests kvl_proto_tests kvl_media_insights_engine_test kvl_ab_media_serialized_test)
long_unit_test_names="^($(IFS='|'; echo "${long_unit_tests[*]}"))\.[0-9]+\$"
build_failed() {  # build_failed LOG: prints the errors of a failed build
  grep -A12 -E "error|FAILED" "$1" | head -n 80 || tail -n 40 "$1"
}

stage "install"
need_tool g++ g++ "the optimised build"
if [ "$spare" -eq 1 ]; then
  # The sanitizer build takes what the optimised build (at its end, its
  # longest files) and then the Python tests leave idle.
  # The module first, so that its Python tests can start while the unit
  # tests and fuzz targets are still being built; then the unit tests that
  # take longest, which start beside the rest of the build.
  configure_asan
  rm -f "$logs/asan-module.built" "$logs/asan-long-tests.built"
  background build-asan 19 bash -c 'cmake --build build-asan --target _kvl_py && touch "$1" &&
    cmake --build build-asan --target "${@:3}" && touch "$2" && cmake --build build-asan' \
    build "$logs/asan-module.built" "$logs/asan-long-tests.built" "${long_unit_tests[@]}"
fi
# One optimised build serves the package, the unit tests and the benchmarks:
# pip builds it in build/release with both switched on and installs only the
# package from it.
python3 -m pip install -v --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -C build-dir=build/release -C cmake.define.KVL_BUILD_TESTS=ON -C cmake.define.KVL_BUILD_BENCH=ON . \
  >"$logs/install.log" 2>&1 || { tail -n 80 "$logs/install.log"; exit 1; }
warnings "$logs/install.log"

stage "Python tests"
need_tool java openjdk-17-jre-headless "the enclave scripts' Spark tests"
# The type check of the worker packages (configured in pyproject.toml),
# then the module's type stubs against the installed module (every class,
# function and argument name, neither missing nor extra), beside the tests.
type_check() {
  (python3 -m mypy &&
    python3 -m mypy.stubtest --mypy-config-file pyproject.toml --allowlist tests/stubtest-allowlist.txt \
      velmora_vud_compiler._kvl_py) >"$logs/mypy.log" 2>&1
}
side_job mypy type_check
echo "$python_workers test workers ($jobs cores, $avail_mb MB available at the start)"
run_pytest python "$python_workers" .
mypy_status=0
job_wait "$jobs_dir/mypy" || mypy_status=$?
cat "$logs/mypy.log"
[ "$mypy_status" -eq 0 ] || exit "$mypy_status"

stage "unit tests"
if [ "$spare" -eq 1 ]; then
  # The sanitizer suites wait for the rest of that build now: it gets the
  # tests' priority, and the benchmark smoke takes what is left from here on.
  priority build-asan 0
  background bench-smoke 10 bash scripts/bench_smoke.sh
fi
ctest --test-dir build/release --output-on-failure -j "$jobs"

stage "sanitizer pass"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Python is not instrumented: the module's sanitizer runtime (which holds the
# UndefinedBehaviorSanitizer's too) is loaded before everything else.
# The folders of enclave-script tests are left out on purpose, every one of
# them: they run the scripts and the worker package (Python, Spark) on small
# tables, and of our own code only compiles rooms that the other tests compile
# too. They are validation_scripts, media_insights_scripts, data_lab_scripts,
# lookalike_scripts, ab_media_scripts and data_science_scripts.
sanitizer_skipped=(validation_scripts media_insights_scripts data_lab_scripts lookalike_scripts ab_media_scripts data_science_scripts)
sanitizer_pytest() {
  local folder ignored=()
  for folder in "${sanitizer_skipped[@]}"; do
    [ -d "$root/tests/python/$folder" ] || { echo "no test folder $folder to leave out" >&2; return 1; }
    ignored+=("--ignore=$folder")
  done
  LD_PRELOAD="$(clang -print-file-name=libclang_rt.asan-x86_64.so)" \
    PYTHONPATH="$root/build-asan/python" KVL_EXPECT_INPLACE="$root/build-asan/python" \
    run_pytest sanitizer "$jobs" "${ignored[@]}" .
}
asan_failed() {
  echo "the sanitizer build failed:"; build_failed "$logs/build-asan.log"; exit 1
}
built() {  # built MARKER: waits until the background build has made MARKER
  while [ ! -f "$logs/$1" ] && ! job_ended "$jobs_dir/build-asan"; do sleep 1; done
  [ -f "$logs/$1" ]
}
long_sanitizer_tests() {
  built asan-long-tests.built || return 1
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R "$long_unit_test_names" >"$logs/ctest-asan-long.log" 2>&1
}
if [ "$spare" -eq 1 ]; then
  # The Python tests of this build run as soon as its module is built, and
  # the longest unit tests as soon as theirs are, beside the rest of the
  # build; the other unit tests after it.
  built asan-module.built || { job_wait "$jobs_dir/build-asan" || true; asan_failed; }
  side_job ctest-asan-long long_sanitizer_tests
  sanitizer_pytest
  job_wait "$jobs_dir/build-asan" || asan_failed
  echo "the sanitizer build took $(cat "$logs/build-asan.seconds") s (from the install on)"
  warnings "$logs/build-asan.log"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E "$long_unit_test_names"
  long_status=0
  job_wait "$jobs_dir/ctest-asan-long" || long_status=$?
  cat "$logs/ctest-asan-long.log"
  [ "$long_status" -eq 0 ] || exit "$long_status"
else
  configure_asan
  cmake --build build-asan >"$logs/build-asan.log" 2>&1 || asan_failed
  warnings "$logs/build-asan.log"
  sanitizer_pytest
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

stage "fuzz smoke"
# Every fuzz target of the sanitizer build runs for 10 seconds, as many at a
# time as there are cores.
fuzz_runs=()
for name in "${fuzz_targets[@]}"; do
  fuzz_runs+=("$(ls build-asan/fuzz/*/"$name") -max_total_time=10 -rss_limit_mb=4096 -artifact_prefix=build-asan/")
done
parallel_runs "fuzz smoke run" 60 "$logs/fuzz" "${fuzz_runs[@]}"

stage "benchmark smoke"
if [ "$spare" -eq 1 ]; then
  # It ran beside the sanitizer pass and the fuzz smoke: this stage is what
  # was left of it.
  bench_status=0
  job_wait "$jobs_dir/bench-smoke" || bench_status=$?
  cat "$logs/bench-smoke.log"
  [ "$bench_status" -eq 0 ] || exit 1
else
  bash scripts/bench_smoke.sh
fi
finished=1

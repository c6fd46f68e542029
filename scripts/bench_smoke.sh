#!/usr/bin/env bash
# The benchmark smoke of the test command: each benchmark once on a small
# input, so that none of them can rot (the figures are not checked), as many
# runs at a time as there are cores, each with its log in build/test-logs/.
# It prints the outcome of each run and fails if one fails. It needs the
# optimised build in build/release and the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
logs="$(pwd)/build/test-logs"
mkdir -p "$logs"
. scripts/parallel_runs.sh

bench_runs=(
  # The longest first, so that the others fill the cores beside them.
  "python3 bench/python/bench_worker_scale.py --users 2000 --cores 2 --jvm-memory 1g --only ingest_matching ingest_audiences overlap_basic baseline_overlap"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_ab_media_worker.py --users 2000 --cores 2"
  "python3 bench/python/bench_media_insights_worker.py --users 2000 --version 3"
  "python3 bench/python/bench_lookalike_worker.py --users 2000"
  "python3 bench/python/bench_lookalike_lists.py --users 2000 --cores 2 --sort-and-limit"
  "python3 bench/python/bench_activated_lists.py --users 2000 --audiences 2 --reach 10 30 --turns 1"
  "build/release/bench/data_science/bench_ds_pins"
  "build/release/bench/data_science_v16_nodes/bench_ds16_nodes"
  "python3 bench/json/run.py build/release/bench/json/bench_json --size 1 --rounds 2"
  "python3 bench/proto/run.py build/release/bench/proto/bench_proto --rounds 2 --nodes 1000"
  "python3 bench/python/bench_data_science.py --sizes 100 1000 --repeat 1 --commits 100"
  "python3 bench/python/bench_media_insights.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_ab_media.py --rounds 5 --repeat 1"
  "python3 bench/python/bench_families.py --rounds 1 --repeat 1 --first 1"
  "python3 bench/python/bench_pool.py --sizes 10 1000 --workers 2 --batch-nodes 2000 --repeat 1"
)

t0=$SECONDS
# Every benchmark program and script must have a run here.
for b in build/release/bench/*/bench_* bench/python/bench_*.py; do
  [ -f "$b" ] || continue
  printf '%s\n' "${bench_runs[@]}" | grep -q "$b" || { echo "benchmark $b has no smoke run"; exit 1; }
done
failed=0
parallel_runs "benchmark smoke run" 40 "$logs/bench-run" "${bench_runs[@]}" || failed=1
echo "benchmark smoke took $((SECONDS - t0)) s"
exit "$failed"

#!/bin/bash
# Unpacks the room's Python virtual environment into /scratch and runs the
# Python script given as the only argument inside it.
set -euo pipefail

time_execution() {
    local label="$1"
    shift
    echo "Starting '$label'"
    echo "Running $*"
    local start
    start=$(date +%s)
    eval "$@"
    echo "Completed in $(( $(date +%s) - start )) seconds"
}

for dir in /nix/store/*git*/bin/ /nix/store/*zstd*/bin/; do
    if [ -d "$dir" ]; then
        export PATH="$dir:$PATH"
    fi
done
for lib in /nix/store/*zlib*/lib/libz.so /nix/store/*gcc*/lib/libstdc++.so; do
    if [ -e "$lib" ]; then
        export LD_LIBRARY_PATH="$(dirname "$lib"):${LD_LIBRARY_PATH:-}"
    fi
done
export PYTHONPATH="$(python -c 'import sys; print(sys.path[-1])')"

time_execution "copy environment to scratch" cp /input/custom_environment/custom_environment.tar.zst /scratch
time_execution "decompress environment" "zstd -dc /scratch/custom_environment.tar.zst | tar -xf - -C /scratch"
time_execution "remove compressed environment" rm /scratch/custom_environment.tar.zst

source /scratch/custom_environment/bin/activate
exec python "$1"

# Sourced by the scripts: enters the virtual environment that the build, the
# examples, the tests and the benchmarks run in, making it first where it is
# missing. From then on `python3`, `python` and `pip` are the environment's.
#
# Which environment:
#   - where `python3` (the first on PATH) already runs in a virtual
#     environment, that one, as it is;
#   - else $VELMORA_VENV where it is set;
#   - else ~/.local/share/velmora_vud_compiler/venv-<Python version>, so that
#     a later clone, and the next run of CI, reuse what was installed.
# An environment made from another Python than the current `python3` (a
# folder given by VELMORA_VENV, or an interpreter moved since) is made anew.
# `python3` must be Python 3.11 or later. Debian's own Python needs its
# package python3-venv for this: scripts/setup.sh installs it where it is
# missing.

kvl_venv_python_ok() {
  python3 -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null
}

kvl_venv_enter() {
  local base venv
  if ! command -v python3 >/dev/null 2>&1; then
    echo "python3 is not on PATH: Python 3.11 or later is needed" >&2
    return 1
  fi
  if ! kvl_venv_python_ok; then
    echo "python3 is $(python3 -c 'import platform; print(platform.python_version())'): Python 3.11 or later is needed" >&2
    return 1
  fi
  if python3 -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)'; then
    KVL_VENV=$(python3 -c 'import sys; print(sys.prefix)')
    export KVL_VENV
    return 0
  fi
  base=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
  venv=${VELMORA_VENV:-$HOME/.local/share/velmora_vud_compiler/venv-$(python3 -c 'import platform; print(platform.python_version())')}
  if [ ! -x "$venv/bin/python3" ] || [ "$(cat "$venv/.base-python" 2>/dev/null)" != "$base" ] ||
     ! "$venv/bin/python3" -c '' 2>/dev/null; then
    echo "making the virtual environment $venv (from $base)"
    mkdir -p "$(dirname "$venv")"
    python3 -m venv --clear "$venv" || {
      echo "python3 -m venv failed (Debian: apt-get install python3-venv)" >&2
      return 1
    }
    # The pip of Debian's Python is older than the build options the scripts
    # pass (pip's -C came with 23.1).
    "$venv/bin/python3" -m pip install -q --disable-pip-version-check --root-user-action=ignore --upgrade pip || return 1
    printf '%s\n' "$base" >"$venv/.base-python"
  fi
  export VIRTUAL_ENV=$venv
  export PATH="$venv/bin:$PATH"
  export KVL_VENV=$venv
  hash -r
}

kvl_venv_enter

#!/usr/bin/env bash
# Regenerates the committed type stubs (stubs/vorn_tavrine, installed with the
# wheel) from an incremental build. Run it after adding or changing a module,
# class, function, signature or docstring, and commit what it changed;
# tests/test_stubs.py fails until the stubs match the build.
#   scripts/stubs.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash "$root/scripts/dev.sh"
venv=${VT_VENV:-"$root/.venv"}
python="$venv/bin/python"
[ -x "$python" ] || python=$(command -v python3)
build=${VT_BUILD_DIR:-build/dev}
PYTHONHASHSEED=0 PYTHONPATH="$root/$build:$root/platform" "$python" "$root/scripts/make_stubs.py" "$root/stubs/vorn_tavrine"
git -C "$root" status --short -- stubs

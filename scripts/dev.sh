#!/usr/bin/env bash
# The edit, build, test loop: builds the extension incrementally into
# build/dev (configured on first use), then runs pytest with the given
# arguments, if any (a test file, a folder, -k ...).
#   scripts/dev.sh                                  build only
#   scripts/dev.sh tests/loader/xlsx               build, then those tests
#   scripts/dev.sh --format                         clang-format -i every C++ source, nothing else
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--format" ]; then
  # The layout scripts/test.sh checks (.clang-format), applied in place.
  find src \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 clang-format -i
  exit 0
fi
venv=${VT_VENV:-"$root/.venv"}
python="$venv/bin/python"
[ -x "$python" ] || python=$(command -v python3)
build=${VT_BUILD_DIR:-build/dev}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$python" >/dev/null
fi
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
[ $# -gt 0 ] || exit 0
PYTHONPATH="$root/$build:$root/platform${PYTHONPATH:+:$PYTHONPATH}" exec "$python" -m pytest -q "$@"

#!/usr/bin/env bash
# Sets up everything and runs the whole test suite. The tests start the
# services they need (a Redis server on 127.0.0.1) themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"

# The C++ sources as .clang-format lays them out. The check starts with the
# commit that formats the whole tree once (it adds .clang-format-applied).
if [ -f .clang-format-applied ]; then
  mapfile -t sources < <(find src -name '*.cpp' -o -name '*.hpp' | sort)
  clang-format --dry-run --Werror "${sources[@]}"
fi

exec "$venv/bin/python" -m pytest -q "$@"

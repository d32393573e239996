#!/usr/bin/env bash
# Sets up everything and runs the whole test suite. The tests start the
# services they need (a Redis server on 127.0.0.1) themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"

# The C++ sources as .clang-format lays them out.
mapfile -t sources < <(find src -name '*.cpp' -o -name '*.hpp' | sort)
clang-format --dry-run --Werror "${sources[@]}"

# Raw C-API calls in module code only go down.
bash "$root/scripts/raw_calls.sh" --check

# The type stubs and the README's Python examples type-check.
"$venv/bin/python" "$root/scripts/check_types.py"

exec "$venv/bin/python" -m pytest -q "$@"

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

# Literal attribute and key names in module code only go down.
bash "$root/scripts/literal_names.sh" --check

# The type stubs and the README's Python examples type-check.
"$venv/bin/python" "$root/scripts/check_types.py"

# The base install: the wheel that setup built, in a venv of its own with the
# base dependencies only, imports and runs the document road, and modules of
# the optional extras name the extra to install.
start=$(date +%s)
base_venv=$(mktemp -d)
python=${PYTHON:-python3.11}
command -v "$python" >/dev/null 2>&1 || python=python3
"$python" -m venv "$base_venv"
"$base_venv/bin/python" -m pip install -q -c "$root/constraints.txt" "$root"/build/wheel/vorn_tavrine-*.whl
status=0
(cd "$base_venv" && "$base_venv/bin/python" "$root/scripts/check_base_install.py") || status=$?
rm -rf "$base_venv"
[ "$status" -eq 0 ] || exit "$status"
echo "Checked the base install in $(( $(date +%s) - start )) s"

exec "$venv/bin/python" -m pytest -q "$@"

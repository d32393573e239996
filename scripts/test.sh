#!/usr/bin/env bash
# Sets up everything and runs the whole test suite. The tests start the
# services they need (a Redis server on 127.0.0.1) themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"
exec "$venv/bin/python" -m pytest -q "$@"

#!/usr/bin/env bash
# Sets up everything and runs the end-to-end example on the bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"
exec "$venv/bin/python" examples/road.py "$@"

#!/usr/bin/env bash
# Sets up everything and runs the end-to-end examples: the document road on
# the bundled sample, then the regulation road on the bundled regulation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"
"$venv/bin/python" examples/road.py "$@"
exec "$venv/bin/python" examples/regulation_road.py

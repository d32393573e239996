#!/usr/bin/env bash
# Sets up everything and runs the end-to-end examples: the document road on
# the bundled sample, the regulation road on the bundled regulation, the media
# loaders on the bundled video, then a corpus PDF downloaded from a local HTTP
# server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
venv=${VT_VENV:-"$root/.venv"}
cd "$root"
"$venv/bin/python" examples/road.py "$@"
"$venv/bin/python" examples/regulation_road.py
"$venv/bin/python" examples/media_road.py
exec "$venv/bin/python" examples/download_road.py

#!/usr/bin/env bash
# Holds the line on the raw C API in module code: the raw `Py*` calls and
# hand-written `throw nb::python_error()` under src/vorn_tavrine (src/core is
# the toolkit and is not counted) may only go down. The committed figure is
# scripts/raw_calls.count; a change that lowers the count lowers the figure.
#   scripts/raw_calls.sh            print the count
#   scripts/raw_calls.sh --check    fail when the count differs from the figure
#   scripts/raw_calls.sh --update   write the count into the figure (only downwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=$(grep -rhoE --include='*.cpp' --include='*.hpp' \
  '\bPy[A-Z][A-Za-z0-9_]*[[:space:]]*\(|throw nb::python_error\(\)' "$root/src/vorn_tavrine" | wc -l)
. "$root/scripts/count_gate.sh"
count_gate "$count" "$root/scripts/raw_calls.count" "raw C-API calls in module code" \
  "use the toolkit (src/core, docs/WRITING_MODULES.md) instead" \
  "use the toolkit (src/core, docs/WRITING_MODULES.md) instead" "$@"

#!/usr/bin/env bash
# Holds the line on literal attribute and key names in module code: names
# written as a string literal where an interned `vt::Name` (a `names` block,
# docs/WRITING_MODULES.md) would be passed may only go down. Counted under
# src/vorn_tavrine (src/core is the toolkit and is not counted), in *.cpp and
# *.hpp, lines that are wholly `//` comments left out; one per occurrence of
#   - `.attr("name")`: an attribute read or written by a literal name;
#   - `nb::getattr(o, "name"`, `nb::setattr(o, "name"`, `nb::hasattr(o, "name"`,
#     `nb::delattr(o, "name"` and `attr_if_present(o, "name"`;
#   - a literal key given to the toolkit's key calls, `"key"` or
#     `nb::str("key")` as the second argument of `subscript`, `set_item`,
#     `get_item`, `item_if_present`, `dict_value`, `has_key`, `kwarg` or
#     `contains`;
#   - a literal subscript, `x["key"]` or `x[nb::str("key")]`.
# The committed figure is scripts/literal_names.count; a change that lowers
# the count lowers the figure.
#   scripts/literal_names.sh            print the count
#   scripts/literal_names.sh --check    fail when the count differs from the figure
#   scripts/literal_names.sh --update   write the count into the figure (only downwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arg='([^,()"]|\([^()"]*\))+'
patterns=(
  '\.attr\("'
  "\\b(nb::)?(getattr|setattr|hasattr|delattr)\\($arg, *\""
  "\\battr_if_present\\($arg, *\""
  "\\b(subscript|set_item|get_item|item_if_present|dict_value|has_key|kwarg|contains)\\($arg, *(nb::str\\()?\""
  '[A-Za-z0-9_)]\[(nb::str\()?"[^"]*"\)?\]'
)
expr=$(IFS='|'; echo "${patterns[*]}")
count=$(find "$root/src/vorn_tavrine" \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z |
  xargs -0 cat | grep -vE '^[[:space:]]*//' | grep -oE "$expr" | wc -l)
. "$root/scripts/count_gate.sh"
count_gate "$count" "$root/scripts/literal_names.count" "literal names in module code" \
  "intern them (vt::Name in a names block, docs/WRITING_MODULES.md) instead" \
  "intern them (vt::Name in a names block) instead" "$@"

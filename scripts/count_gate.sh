# What scripts/raw_calls.sh and scripts/literal_names.sh share, sourced by
# both: a count of module code that may only go down, held against the figure
# committed in a file.
#   count_gate COUNT FIGURE_FILE WHAT ABOVE_CHECK ABOVE_UPDATE [--check | --update]
# With no option it prints the count; `--check` fails when the count differs
# from the figure, `--update` writes the count into the figure (only
# downwards). WHAT names the count in the messages; ABOVE_CHECK and
# ABOVE_UPDATE say what to do instead when the count is above the figure.
count_gate() {
  local count=$1 file=$2 what=$3 above_check=$4 above_update=$5
  shift 5
  case "${1:-}" in
  "")
    echo "$count"
    exit 0
    ;;
  --check | --update) ;;
  *)
    echo "usage: $0 [--check | --update]" >&2
    exit 2
    ;;
  esac
  local figure
  figure=$(tr -dc '0-9' < "$file")
  if [ "$1" = "--update" ]; then
    if [ "$count" -gt "$figure" ]; then
      echo "$what: $count, above the committed $figure;" "$above_update" >&2
      exit 1
    fi
    echo "$count" > "$file"
    exit 0
  fi
  if [ "$count" -gt "$figure" ]; then
    echo "$what: $count, above the committed $figure;" "$above_check" >&2
    exit 1
  elif [ "$count" -lt "$figure" ]; then
    echo "$what: $count, below the committed $figure;" "run scripts/$(basename "$0") --update" >&2
    exit 1
  fi
  exit 0
}

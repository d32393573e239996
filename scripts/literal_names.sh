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
#
# It also holds each file's names to one spelling: `VT_NAME("name")` is for a
# name that one call reads or writes, so a file under src/vorn_tavrine (its
# comments left out) fails when it writes one `VT_NAME` literal more than
# once, or writes a `VT_NAME("name")` and also spells "name" another way: a
# `vt::Name` declared in the file (its `names` block, a static) or one of the
# literals counted above. Such a name moves to the file's `names` block. The
# files listed in scripts/literal_names.waiting (one path from the root a
# line, `#` comments) still have names to move: each is reported with the
# number of its names and does not fail the check; a listed file that has
# none left fails it until it is taken off the list (--update does that), so
# the list only shrinks.
#   scripts/literal_names.sh            print the count
#   scripts/literal_names.sh --names    list each file's names to move, listed files included
#   scripts/literal_names.sh --check    fail when the count differs from the figure,
#                                       or an unlisted file has names to move
#   scripts/literal_names.sh --update   write the count into the figure (only downwards)
#                                       and take files with no names left off the list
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

# The one-spelling rule. Reads the sources with their comments taken out and
# their string literals kept whole (raw strings and character literals too),
# so a name in a comment is not a spelling and a `//` in a string is not a
# comment. Prints, per file with names to move, the file and one line a name.
one_spelling=$(
  cat <<'PERL'
use strict;
use warnings;
my ($mode, $root, $list_file, @paths) = @ARGV;
my $arg = qr/(?:[^,()"]|\([^()"]*\))+/;
my @literals = (
  qr/\.attr\(\s*"([^"]*)"/,
  qr/\b(?:nb::)?(?:getattr|setattr|hasattr|delattr)\($arg,\s*"([^"]*)"/,
  qr/\battr_if_present\($arg,\s*"([^"]*)"/,
  qr/\b(?:subscript|set_item|get_item|item_if_present|dict_value|has_key|kwarg|contains)\($arg,\s*(?:nb::str\()?"([^"]*)"/,
  qr/[A-Za-z0-9_)]\[(?:nb::str\()?"([^"]*)"\)?\]/,
);
sub names_to_move {
  my ($path) = @_;
  open my $fh, '<', "$root/$path" or die "$path: $!\n";
  my $src = do { local $/; <$fh> };
  close $fh;
  $src =~ s{(R"([^(\s"\\]*)\(.*?\)\2"|"(?:[^"\\\n]|\\.)*"|(?<![0-9A-Za-z_])'(?:[^'\\\n]|\\.)*')|//[^\n]*|/\*.*?\*/}
           {defined $1 ? $1 : ' '}gse;
  my (%uses, %other);
  $uses{$1}++ while $src =~ /\bVT_NAME\(\s*"([^"]*)"\s*\)/g;
  return () unless %uses;
  while ($src =~ /\bName\s+((?:\w+\s*\{\s*"[^"]*"\s*\}\s*,?\s*)+);/g) {
    my $declared = $1;
    while ($declared =~ /(\w+)\s*\{\s*"([^"]*)"\s*\}/g) { $other{$2} //= "a vt::Name ($1)" }
  }
  for my $re (@literals) {
    $other{$1} //= 'a literal name' while $src =~ /$re/g;
  }
  my @found;
  for my $name (sort keys %uses) {
    my @ways;
    push @ways, "written $uses{$name} times" if $uses{$name} > 1;
    push @ways, "also written as $other{$name}" if exists $other{$name};
    push @found, "VT_NAME(\"$name\"): " . join('; ', @ways) if @ways;
  }
  return @found;
}
my (@listed, %listed);
if (open my $fh, '<', $list_file) {
  while (<$fh>) {
    s/#.*//;
    s/^\s+|\s+$//g;
    next if $_ eq '';
    push @listed, $_;
    $listed{$_} = 1;
  }
  close $fh;
}
my %found;
for my $path (@paths) {
  my @names = names_to_move($path);
  $found{$path} = \@names if @names;
}
my $failed = 0;
if ($mode eq '--names') {
  for my $path (sort keys %found) { print "$path:\n", map { "  $_\n" } @{ $found{$path} } }
  exit 0;
}
for my $path (sort keys %found) {
  next if $listed{$path};
  print STDERR "$path: names to move to its names block:\n", map { "  $_\n" } @{ $found{$path} };
  $failed = 1;
}
my @left = grep { $found{$_} } @listed;
for my $path (@left) { printf STDERR "%s: listed, names still to move: %d\n", $path, scalar @{ $found{$path} } }
my @done = grep { !$found{$_} } @listed;
if (@done && $mode eq '--update') {
  open my $in, '<', $list_file or die "$list_file: $!\n";
  my @lines = <$in>;
  close $in;
  my %gone = map { $_ => 1 } @done;
  open my $out, '>', $list_file or die "$list_file: $!\n";
  print $out grep { my $p = $_; $p =~ s/#.*//; $p =~ s/^\s+|\s+$//g; !$gone{$p} } @lines;
  close $out;
} elsif (@done) {
  print STDERR "$_: listed in scripts/literal_names.waiting but has no names to move; run scripts/literal_names.sh --update\n"
    for @done;
  $failed = 1;
}
if ($failed) {
  print STDERR "a VT_NAME is for a name that one call reads or writes; move these names to the file's names block (docs/WRITING_MODULES.md)\n"
    if grep { !$listed{$_} } keys %found;
  exit 1;
}
PERL
)
case "${1:-}" in
--names | --check | --update)
  mapfile -t sources < <(cd "$root" && find src/vorn_tavrine \( -name '*.cpp' -o -name '*.hpp' \) | LC_ALL=C sort)
  perl -e "$one_spelling" -- "$1" "$root" "$root/scripts/literal_names.waiting" "${sources[@]}" || exit 1
  if [ "$1" = "--names" ]; then exit 0; fi
  ;;
esac
. "$root/scripts/count_gate.sh"
count_gate "$count" "$root/scripts/literal_names.count" "literal names in module code" \
  "intern them (vt::Name in a names block, docs/WRITING_MODULES.md) instead" \
  "intern them (vt::Name in a names block) instead" "$@"

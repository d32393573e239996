// Terminal widths as the optional width library's `wcswidth` gives them,
// worked out here for the text it measures one code point at a time.
//
// The library's `wcswidth` (version 0.9.6, in C and in Python alike) walks
// the text with a little grapheme state, and the state only matters around a
// few code points: the zero width joiner (it swallows the code point after
// it), the text and emoji variation selectors (they change the width of the
// code point before them), regional indicators (a pair is one flag), the skin
// tone modifiers (they join the emoji before them), viramas and invisible
// stackers (a conjunct after one is at most two columns), spacing combining
// marks (they widen the cluster they end) and control characters (the whole
// text is -1). A text holding none of them is as wide as the sum of its code
// points' `wcwidth`, and only such text is measured here: the widths are the
// library's own `wcwidth`, the one its own `wcswidth` sums with (told by its
// definition: a `wcwidth.wcwidth` a host put in place changes the table
// library's widths as little as it changes `wcswidth`), asked once per code
// point and kept, and the code
// points that break the sum are taken from the library's own tables when the
// measure is first used. Any other text, any other version of the library,
// or a `wcswidth` that is not the library's own is measured by the library.
//
// The measure needs the GIL (a code point seen for the first time is asked
// of the library).
#pragma once
#include <cstddef>
#include <optional>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::terminal_width {

class Summed;

// The measure standing in for `wcswidth`, the function the caller would call
// (`wcwidth.wcswidth` as the table library looks it up); nullptr when it is
// not the width library's own, or the library is not the version described
// above.
Summed *for_function(nb::handle wcswidth);

// `wcswidth(text)` when the text is one the library sums code point by code
// point; nothing when the library has to measure it. Code points seen for
// the first time are asked of the library and kept in `measure`.
std::optional<long> width(Summed &measure, const char32_t *text, size_t length);

}  // namespace vt::terminal_width

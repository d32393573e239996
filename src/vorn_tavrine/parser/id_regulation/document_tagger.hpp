// What the document-family walks of document_tagger decide for every walk
// over a regulation, on the walk state: where the explanation and the
// annexes begin, by the module's patterns as it holds them. The standard walk
// on the classifier's state asks them as the general walks do.
#pragma once
#include <functional>

#include <nanobind/nanobind.h>

#include "core/regex.hpp"
#include "vorn_tavrine/parser/id_regulation/walk_state.hpp"

namespace nb = nanobind;

namespace vt::parser::id_regulation {

// Whether the three patterns are the module's own. The two functions below
// take the answer (`own`), which a walk may keep while no code that may be a
// host's runs; otherwise they call the host's patterns.
bool openings_are_own();

// Whether an element (its stripped text and its subject) opens the
// explanation ("PENJELASAN"), by the module's `EXPLANATION_RE`.
bool opens_explanation(nb::handle text, const re::Subject &subject, bool own);

// The annex state at the element at `content_index` (its stripped text and
// its subject): an annex heading ("LAMPIRAN ...", read through the module's
// `ANNEX_HEADING_RE`, else its `ANNEX_REFERENCE_HEADING_RE`) opens an annex
// and is its header once the walk has numbered something (`numbered()`, asked
// only of a heading), inside an annex, at the first two content elements, or
// after the closing block (`after_tail`); any other element is no annex
// header.
void track_annex_heading(Annex &annex, Py_ssize_t content_index, nb::handle text, const re::Subject &subject,
                         const std::function<bool()> &numbered, bool after_tail, bool own);

}  // namespace vt::parser::id_regulation

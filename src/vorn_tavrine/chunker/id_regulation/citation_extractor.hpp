// The citations of a regulation chunk as its chunk mapping holds them: the
// regulation chunker takes them so while the extractor, its preamble step and
// the citation record are the module's own, and turns them back into records
// when it builds the chunk elements after all.
#pragma once
#include "core/py.hpp"

namespace vt::chunker::id_regulation::citations {

// Whether `extract_citations`, `_get_preamble` and `CitationData` (its class,
// `__init__` and `__setattr__`) are the citation module's own.
bool entries_are_own();

// What `extract_citations(text, clauses)` finds, each citation a new dict
// with the keys of a chunk mapping's citation entry: type (the type's value),
// raw, article, clause, source_clause.
nb::list entries(nb::handle text, nb::handle clauses);

// The citation records of such entries.
nb::list records(nb::handle entries);

}  // namespace vt::chunker::id_regulation::citations

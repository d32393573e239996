// The citations of a regulation chunk as the regulation chunker holds them,
// from where they are found to where they are written: each one's fields and
// the citation record it was read from or made as. The chunker finds them so
// while the extractor, its preamble step and the citation record are the
// module's own; a host's extractor or step gives records, which are kept. A
// chunk mapping takes their entries, a chunk record their records.
#pragma once
#include <vector>

#include "core/py.hpp"

namespace vt::chunker::id_regulation::citations {

struct Citation {
    nb::object type, raw, article, clause, source_clause;  // `type` the citation type (a member) or none
    nb::object record;                                     // the citation record, once there is one
};
using Citations = std::vector<Citation>;

// Whether `extract_citations`, `_get_preamble` and `CitationData` (its class,
// `__init__` and `__setattr__`) are the citation module's own.
bool entries_are_own();

// What `extract_citations(text, clauses)` finds, without its records.
Citations found(nb::handle text, nb::handle clauses);

// The citations of a list of citation records (any iterable), each record kept.
Citations read(nb::handle records);

// The chunk mapping's citation entries: one new dict each, with the keys
// type (the type's value), raw, article, clause and source_clause.
nb::list entries(const Citations &citations);

// Their records: each one's own, or one made of its fields now (and kept).
nb::list records(Citations &citations);

}  // namespace vt::chunker::id_regulation::citations

// What parser_utils gives the other modules of the regulation tagger in C++:
// the content walk's own tests and outputs, and the article-heading
// reference test, for the standard walk on the classifier's state.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::id_regulation {

// Whether the content walk (`_ContentWalk`) and the boilerplate test
// (`is_page_boilerplate`) are the module's own.
bool content_walk_is_own();
// `is_page_boilerplate(text)`, the module's own test.
bool page_boilerplate(nb::handle text);
// The output of one boilerplate element, by the module's
// `_build_page_boilerplate_element` as it stands.
nb::object page_boilerplate_output(nb::handle element, nb::handle document_metadata);

// `text.strip()`, the str itself when it is an exact str with no white space
// at either end.
nb::object strip_of(const nb::object &text);

// `count_structural_anchors(elements) > 0`, the module's own count, which
// stops at the first anchor.
bool has_structural_anchor(nb::handle elements);

// Whether an article heading "Pasal <number>" at the start of an element is
// a reference that a line break put there: its number goes back from the
// article reached (`current_article`; numbering that starts again at 1 does
// not), or the element before (`previous_text`, or None) breaks off inside a
// sentence ("... sebagaimana dimaksud dalam").
bool heading_is_reference(nb::handle number, nb::handle current_article, nb::handle previous_text);
// Whether an article heading at the start of an element (`heading`, its
// text) is a reference after an element that ends inside a sentence (a
// lower-case word on its line, no stop at its end): before the first article
// (the preamble's lists) whatever follows it, after it when a name follows
// the number on its line ("... tentang Perubahan" / "Pasal 7 Indische
// Comptabiliteitswet (Lembaran ...").
bool heading_follows_open_line(nb::handle heading, nb::handle previous_text, bool before_first_article);

}  // namespace vt::parser::id_regulation

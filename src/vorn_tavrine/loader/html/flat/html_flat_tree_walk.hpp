// The flat loader's walk of the page's parse tree, for the page whose every
// step is the modules' own: it reads the tree directly and writes the
// element mappings that the general walk's elements would dump to, without
// a selector, a record or a copy of the page head per node.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>

#include <nanobind/nanobind.h>

#include "vorn_tavrine/loader/html/utils/removed_components.hpp"

namespace nb = nanobind;

namespace vt::loader::html::flat {

// Thrown by the flat walks when a table would open past the limit; turned
// into the loader's error once the walk has let go of its frames.
struct TablesTooDeep {
    long long limit;
};

// What the tree walk takes from the loader.
struct TreeWalkCalls {
    // The general walk of one node (a selector of the page) inside
    // `open_tables` tables, giving its elements and setting `deepest` to the
    // depth in the page of the deepest element it walked (0 when none), its
    // own depth check left to the caller.
    std::function<nb::list(nb::handle node, size_t &deepest, long long open_tables)> general;
    // How deeply tables may nest (the loader's `MAX_TABLE_DEPTH`).
    long long max_tables = 0;
    // Takes the page's element mappings, one at a time, in order.
    std::function<void(nb::handle mapping)> emit;
    // The loader module, whose `HtmlLoadException` a failure is raised as.
    nb::handle loader_module;
};

// The dump of the page head when the tree walk can stand in for the records
// made from it: an `ElementMetadata` of the built class holding only plain
// values (str, numbers, None, lists and str-keyed dicts of them) and none of
// the keys the handlers write. Nothing otherwise.
std::optional<nb::dict> tree_walk_head(nb::handle html_head);

// Whether the steps the tree walk stands in for, beyond the loader's own
// (the handlers of both modules, the records they make, the page selector's
// queries), are all the modules' and libraries' own.
bool tree_walk_steps_are_own();

// Walks `body` (the page's `css("body")` selection) and gives the mappings
// of its elements to `calls.emit`, as the general walk's elements converted
// by `Element.to_list_dict` would be. Tags with a namespace are walked by
// `calls.general`, their elements taken as they come. False, before anything is given, when the selection is not one
// whose nodes can be read from the tree (the caller then takes the general
// walk); an error of the walk is raised as the general walk raises it.
bool tree_walk(nb::handle body, nb::handle html_head, const nb::dict &head_dump, const utils::RemovedLists &lists,
               const TreeWalkCalls &calls);

}  // namespace vt::loader::html::flat

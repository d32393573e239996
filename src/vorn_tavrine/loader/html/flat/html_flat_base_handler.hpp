// The flat base-element handling, for the flat walk.
#pragma once
#include <string_view>

#include <nanobind/nanobind.h>

#include "vorn_tavrine/loader/html/utils/removed_components.hpp"

namespace nb = nanobind;

namespace vt::loader::html::flat {

inline constexpr const char *kBaseHandlerModule = "vorn_tavrine.loader.html.flat.html_flat_base_handler";

bool is_base_element(nb::handle node, nb::handle removed_components);
nb::list handle_base_element(nb::handle node, nb::handle html_head, nb::handle removed_components);

// Whether `tag` names one of the base tags, whose handlers make their
// elements directly.
bool is_base_tag(std::string_view tag);

// What `handle_base_element` gives a text node of the page whose selector
// holds `text` (a str): one text element, none when the cleaned text is
// empty.
nb::list text_node_elements(nb::handle text, nb::handle html_head);

// While one is alive on the calling thread, `is_base_element` and
// `handle_base_element` test the components of `lists` (the test being the
// class's own) from the lists asked for once. Scopes nest.
class RemovedComponentsScope {
  public:
    explicit RemovedComponentsScope(const utils::RemovedLists &lists);
    ~RemovedComponentsScope();
    RemovedComponentsScope(const RemovedComponentsScope &) = delete;
    RemovedComponentsScope &operator=(const RemovedComponentsScope &) = delete;

  private:
    const utils::RemovedLists *outer_;
};

// Whether the tag handlers `handle_base_element` calls are the module's own
// (they read the page head they are given and copy it into each element).
bool base_handlers_are_own();

// The SVG conversions of one page: while one is alive on the calling thread,
// `_handle_svg` renders each distinct markup once (with the same conversion
// function) and gives later graphics of the same markup the same PNG; each
// graphic still gets an element and a media record of its own. Scopes nest:
// the innermost one is used, the outer one is back when it ends.
class SvgConversions {
  public:
    SvgConversions();
    ~SvgConversions();
    SvgConversions(const SvgConversions &) = delete;
    SvgConversions &operator=(const SvgConversions &) = delete;

    struct State;

  private:
    State *state_;
    State *outer_;
};

}  // namespace vt::loader::html::flat

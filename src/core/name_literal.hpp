// `VT_NAME("text")`: the interned str of a literal name, made once for the
// call site that names it (a `vt::Name` held in a function-local static).
// For hot code that reads attributes, sets fields or writes keys named by
// literals, where a `const char *` would build and hash a new str per call:
//
//     state.attr(VT_NAME("article_number"));  tags[VT_NAME("regulation_structure")] = v;
#pragma once
#include "core/names.hpp"

#define VT_NAME(literal)                           \
    ([]() -> ::nanobind::handle {                  \
        static const ::vt::Name vt_name_{literal}; \
        return vt_name_.handle();                  \
    }())

// JSON text of Python values, byte for byte as the standard library's
// `json.dumps(value, indent=indent, ensure_ascii=ensure_ascii,
// sort_keys=sort_keys)` writes it (`compact`: separators (",", ":")).
#pragma once
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::json {

struct DumpOptions {
    int indent = -1;           // < 0: compact (", " and ": "), else spaces per level
    bool ensure_ascii = true;  // escape every character outside space..tilde
    bool sort_keys = false;    // object keys in sorted order at every level
    bool compact = false;      // "," and ":" without blanks
};

std::string dumps(nb::handle value, const DumpOptions &options = {});

// Appends the JSON string literal of UTF-8 text.
void append_string(std::string &out, nb::handle text, bool ensure_ascii);

}  // namespace vt::json

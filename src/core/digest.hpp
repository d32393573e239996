// Digests of text as hashlib gives them for its UTF-8 form.
//
//     nb::object hex = vt::digest::sha256_hexdigest(module.attr("hashlib").attr("sha256"), text);
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::digest {

// `sha256(text.encode()).hexdigest()`, `sha256` being the constructor the
// caller reads (so a host's replacement is called as it always was). While it
// is hashlib's own and `text` an exact str, one hash object is fed the UTF-8
// form from the str's own storage: ASCII text as it is held, any other text
// encoded here a block at a time, without the whole encoding ever being held.
// Text holding a lone surrogate goes through `text.encode()`, which raises.
nb::object sha256_hexdigest(nb::handle sha256, nb::handle text);

}  // namespace vt::digest

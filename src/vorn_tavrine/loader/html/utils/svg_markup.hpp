// The markup of an inline SVG graphic of a page as an SVG renderer reads it.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::utils {

// The HTML parser of a page lowercases every tag and attribute name, and
// leaves the graphic outside the SVG namespace and an `xlink:` attribute
// with its prefix unbound, unless the page declared them; a browser's parser
// gives SVG content its case back (`viewBox`, `clipPath`, `linearGradient`,
// `gradientUnits`, ...), puts it in the SVG namespace and binds the prefix.
// `markup` is an `svg` element as that parser's tree serialises it
// (attribute values quoted, the `<` of text escaped; comments and the text of
// `style` and `script` as they are): the same markup with the SVG names in
// their SVG case (not the HTML inside a `foreignObject`, `desc` or `title`),
// the SVG namespace declared on the root when it declares none, and
// `xmlns:xlink` too when an `xlink:` attribute is used and the root does not
// declare the prefix. Everything else is copied unchanged.
std::string with_svg_names(std::string_view markup);

// `with_svg_names` of a str, as UTF-8 bytes (a str that strict UTF-8 cannot
// encode raises Python's UnicodeEncodeError).
nb::bytes svg_markup(nb::handle markup);

}  // namespace vt::loader::html::utils

// `PyMuPDFLoader`: one element per text block of every page, with the block's
// joined text, its dominant font style and its hyperlinks, one element per
// embedded image, and a whole-page image for a page that yields neither.
#include "vorn_tavrine/loader/pdf/pymupdf_loader.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.pymupdf_loader";
const ModuleHandle this_module{kModule};

bool is_space_at(nb::handle text, bool last) {
    if (!is_str(text)) raise(PyExc_TypeError, "text must be a string");
    const StrChars chars(text);
    if (chars.size() == 0) return false;
    return Py_UNICODE_ISSPACE(chars[last ? chars.size() - 1 : 0]);
}

// The style key of a span: (rounded size, font name, colour text).
nb::tuple font_style(nb::handle span) {
    return nb::make_tuple(round_half_even(subscript(span, keys::size)), subscript(span, keys::font),
                          color_text(subscript(span, keys::color)));
}

nb::object update_font_size_frequency(nb::handle font_style_frequency, nb::handle span) {
    nb::tuple key = font_style(span);
    const Py_ssize_t text_length = length(subscript(span, keys::text));
    nb::object count = item_if_present(font_style_frequency, key);
    if (!count.is_valid()) count = nb::int_(0);
    set_item(font_style_frequency, key, count + nb::int_(text_length));
    return nb::borrow(font_style_frequency);
}

// A span that prints nothing a reader can see: glyphs of under 2 pt that do
// not move the pen, so that the span's box has no width (or, on a vertical
// line, no height). Word processors leave such runs as hidden markers (a
// bookmark's "0B" glued before a heading); they are not the page's text.
constexpr double kUnseenSpanSize = 2.0;

bool prints_nothing(nb::handle span) {
    if (as_double(subscript(span, keys::size)) >= kUnseenSpanSize) return false;
    nb::object box = subscript(span, keys::bbox);
    const double width = as_double(item(box, 2)) - as_double(item(box, 0));
    const double height = as_double(item(box, 3)) - as_double(item(box, 1));
    return width <= 0.0 || height <= 0.0;
}

// The text of a block: lines joined by one space unless the join already has
// white space on either side; spans of a line joined with nothing between.
// Spans that print nothing are left out.
nb::tuple extract_text_element(nb::handle self, nb::handle text_instance, nb::handle page_idx,
                               nb::handle element_metadata, nb::handle page_layout_width, nb::handle page_layout_height,
                               nb::handle links, nb::kwargs kwargs) {
    nb::handle m = this_module.get();
    const bool hyperlink_as_markdown = option_flag(kwargs, "hyperlink_as_markdown", true);
    nb::object find_related_link = m.attr("find_related_link");
    nb::object update = self.attr("_update_font_size_frequency");
    nb::object font_style_frequency = nb::dict();
    nb::list metadata_links;
    nb::list pieces;
    bool text_ends_with_space = false, text_empty = true;
    nb::str empty("");

    for (nb::handle line : subscript(text_instance, keys::lines)) {
        nb::list line_pieces;
        for (nb::handle span : subscript(line, keys::spans)) {
            if (prints_nothing(span)) continue;
            nb::object span_text = subscript(span, keys::text);
            nb::object link = find_related_link(subscript(span, keys::bbox), links);
            if (!link.is_none()) {
                nb::object uri = subscript(link, keys::uri);
                if (hyperlink_as_markdown) span_text = markdown_link(span_text, uri);
                metadata_links.append(uri);
                remove_link(links, link);
            }
            line_pieces.append(span_text);
            font_style_frequency = update(font_style_frequency, span);
        }
        nb::object line_text = empty.attr("join")(line_pieces);
        if (!text_empty && !text_ends_with_space && !starts_with_space(line_text)) {
            pieces.append(nb::str(" "));
            text_ends_with_space = true;
        }
        if (str_length(line_text) > 0) {
            pieces.append(line_text);
            text_ends_with_space = ends_with_space(line_text);
            text_empty = false;
        }
    }
    nb::object text = empty.attr("join")(pieces).attr("strip")();
    if (str_length(text) == 0) return nb::make_tuple(nb::none(), links);

    nb::object sorted_styles =
        builtin("sorted")(font_style_frequency, nb::arg("key").none() = font_style_frequency.attr("__getitem__"),
                          nb::arg("reverse").none() = true);
    nb::object dominant = sorted_styles[0];
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["font_size"] = dominant[0];
    fields["font_family"] = dominant[1];
    fields["font_color"] = dominant[2];
    fields["coordinates"] = m.attr("bbox_to_coordinates")(text_instance["bbox"]);
    fields["links"] = metadata_links;
    fields["layout_width"] = page_layout_width;
    fields["layout_height"] = page_layout_height;
    fields["page_number"] = add_one(page_idx);
    fields["sorted_element_format"] = sorted_styles;
    nb::object element = make_element(text, nb::str(model::structure::UNCATEGORIZED_TEXT), make_metadata(fields));
    return nb::make_tuple(element, links);
}

}  // namespace

// The text extraction decodes every image of the page. An image that
// declares more pixels than the imaging library would ever open (twice its
// pixel limit, where it raises its decompression-bomb error) is refused from
// its declared size, before anything is decoded.
void refuse_oversized_images(nb::handle page, nb::handle image_info) {
    nb::object image_module = import("PIL.Image");
    nb::object limit_value = image_module.attr("MAX_IMAGE_PIXELS");
    if (limit_value.is_none()) return;
    const double limit = 2 * as_double(limit_value);
    for (nb::handle info : image_info) {
        const double width = as_double(get_item(info, "width", nb::int_(0)));
        const double height = as_double(get_item(info, "height", nb::int_(0)));
        if (!(width * height > limit)) continue;
        char buffer[256];
        std::snprintf(buffer, sizeof buffer,
                      "Image size (%.0f pixels) exceeds limit of %.0f pixels, could be decompression bomb DOS "
                      "attack (an image of %.0f x %.0f pixels on page %lld).",
                      width * height, limit, width, height, small_int(page.attr("number")).value_or(-1) + 1);
        raise(image_module.attr("DecompressionBombError"), buffer);
    }
}

void refuse_oversized_images(nb::handle page) {
    nb::object image_info = attr_if_present(page, "get_image_info");
    if (!image_info.is_valid()) return;  // a page-like object without the listing
    if (import("PIL.Image").attr("MAX_IMAGE_PIXELS").is_none()) return;
    refuse_oversized_images(page, image_info());
}

// The page's text dictionary, its images checked first. For a PyMuPDF page
// the listing of images and the dictionary come from one text page, made with
// the dictionary's own options: the listing then names exactly the images
// the dictionary would decode, and the page is laid out once instead of twice.
nb::object page_text_blocks(nb::handle page) {
    nb::object pymupdf = import("pymupdf");
    if (Py_TYPE(page.ptr()) != reinterpret_cast<PyTypeObject *>(pymupdf.attr("Page").ptr())) {
        refuse_oversized_images(page);
        return page.attr("get_text")("dict")["blocks"];
    }
    nb::object textpage = page.attr("get_textpage")(nb::arg("flags") = pymupdf.attr("TEXTFLAGS_DICT"));
    refuse_oversized_images(page, textpage.attr("extractIMGINFO")());
    return page.attr("get_text")("dict", nb::arg("textpage") = textpage)["blocks"];
}

// ------------------------------------------------------------ page space --

// The text dictionary of a rotated page gives its boxes in the page's own,
// unrotated space, while the page rectangle, its rendering and its link areas
// are those of the page as shown. The boxes are carried into the shown space
// (PyMuPDF's rotation matrix of the page), so that every position of one page
// is in one space: block, line and span boxes, span origins, line directions,
// and an image's placement matrix (so the redrawn image is turned with its page).
struct Affine {
    double a, b, c, d, e, f;
    std::pair<double, double> point(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

nb::object shown_rect(const Affine &m, nb::handle rect) {
    const std::array<double, 4> r = four_numbers(rect);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto [x, y] : {std::pair{r[0], r[1]}, std::pair{r[2], r[1]}, std::pair{r[0], r[3]}, std::pair{r[2], r[3]}}) {
        auto [u, v] = m.point(x, y);
        x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    return nb::make_tuple(x0, y0, x1, y1);
}

void replace_key(nb::handle mapping, const char *key, nb::handle value) { set_item(mapping, nb::str(key), value); }

void to_shown_space(nb::handle page, nb::handle blocks) {
    nb::object rotation = attr_if_present(page, "rotation");
    if (!rotation.is_valid() || !truthy(rotation)) return;
    nb::object matrix = attr_if_present(page, "rotation_matrix");
    if (!matrix.is_valid()) return;
    Affine m{};
    double *slots[] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f};
    for (Py_ssize_t i = 0; i < 6; ++i) *slots[i] = as_double(item(matrix, i));

    for (nb::handle block : blocks) {
        if (has_key(block, "bbox")) replace_key(block, "bbox", shown_rect(m, block["bbox"]));
        if (has_key(block, "transform")) {
            nb::object t = block["transform"];
            double v[6];
            for (Py_ssize_t i = 0; i < 6; ++i) v[i] = as_double(item(t, i));
            // The placement followed by the page's rotation.
            replace_key(
                block, "transform",
                nb::make_tuple(v[0] * m.a + v[1] * m.c, v[0] * m.b + v[1] * m.d, v[2] * m.a + v[3] * m.c,
                               v[2] * m.b + v[3] * m.d, v[4] * m.a + v[5] * m.c + m.e, v[4] * m.b + v[5] * m.d + m.f));
        }
        if (!has_key(block, "lines")) continue;
        for (nb::handle line : block["lines"]) {
            if (has_key(line, "bbox")) replace_key(line, "bbox", shown_rect(m, line["bbox"]));
            if (has_key(line, "dir")) {
                nb::object dir = line["dir"];
                const double dx = as_double(item(dir, 0)), dy = as_double(item(dir, 1));
                replace_key(line, "dir", nb::make_tuple(m.a * dx + m.c * dy, m.b * dx + m.d * dy));
            }
            if (!has_key(line, "spans")) continue;
            for (nb::handle span : line["spans"]) {
                if (has_key(span, "bbox")) replace_key(span, "bbox", shown_rect(m, span["bbox"]));
                if (has_key(span, "origin")) {
                    nb::object origin = span["origin"];
                    auto [x, y] = m.point(as_double(item(origin, 0)), as_double(item(origin, 1)));
                    replace_key(span, "origin", nb::make_tuple(x, y));
                }
            }
        }
    }
}

// The redraws that the page walk of the loader running on this thread
// collects over the whole document, or none (each page then redraws its own).
thread_local ImageRedraws *document_redraws = nullptr;

nb::list extract_page_blocks(nb::handle self, const ModuleStep &extract_image_element, nb::handle page,
                             nb::handle page_idx, nb::handle element_metadata, nb::kwargs kwargs,
                             const char *text_method, bool many_per_block) {
    auto [width, height] = page_layout_size(page);
    nb::object blocks = page_text_blocks(page);
    to_shown_space(page, blocks);
    nb::object links = outside_links(page);
    nb::object extract_text = self.attr(text_method);
    nb::list elements;
    ImageRedraws page_redraws(self);
    ImageRedraws &redraws = document_redraws ? *document_redraws : page_redraws;
    const bool concurrent = ImageRedraws::available(extract_image_element);
    for (nb::handle block : blocks) {
        if (has_key(block, "lines")) {
            nb::tuple args = nb::make_tuple(block, page_idx, element_metadata, width, height, links);
            nb::object result = call(extract_text, args, kwargs);
            nb::object extracted = result[0];
            if (many_per_block)
                for (nb::handle e : extracted) elements.append(e);
            else if (!extracted.is_none())
                elements.append(extracted);
            links = result[1];
        } else if (has_key(block, "image")) {
            nb::object element;
            if (concurrent) element = redraws.defer(block, page_idx, element_metadata, width, height);
            if (!element.is_valid())
                element = extract_image_element.call(block, page_idx, element_metadata, width, height);
            if (!element.is_none()) elements.append(element);
        } else {
            raise(PyExc_ValueError, cat("Invalid instance type: ", plain_text(block)));
        }
    }
    nb::list left_out = page_redraws.finish();
    return nb::len(left_out) ? without(elements, left_out) : elements;
}

bool starts_with_space(nb::handle text) { return is_space_at(text, false); }
bool ends_with_space(nb::handle text) { return is_space_at(text, true); }

bool option_flag(nb::handle kwargs, const char *name, bool default_value) {
    nb::object value = kwarg(kwargs, name);
    return value.is_valid() ? truthy(value) : default_value;
}

// The link target as a Markdown link can hold it: a blank, a parenthesis or
// an angle bracket would end or break the link, so those are percent-encoded.
// Every other character, and the link text, stays as written.
nb::object markdown_target(nb::handle uri) {
    PyObject *s = uri.ptr();
    if (!PyUnicode_Check(s)) return nb::borrow(uri);  // concatenation raises Python's own error
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    auto escape = [](Py_UCS4 c) -> const char * {
        switch (c) {
            case ' ': return "%20";
            case '(': return "%28";
            case ')': return "%29";
            case '<': return "%3C";
            case '>': return "%3E";
            default: return nullptr;
        }
    };
    Py_ssize_t extra = 0;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (escape(PyUnicode_READ(kind, data, i))) extra += 2;
    if (extra == 0) return nb::borrow(uri);
    PyObject *out = PyUnicode_New(n + extra, PyUnicode_MAX_CHAR_VALUE(s));
    if (!out) throw nb::python_error();
    const int out_kind = PyUnicode_KIND(out);
    void *out_data = PyUnicode_DATA(out);
    Py_ssize_t j = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (const char *e = escape(c)) {
            for (const char *p = e; *p; ++p) PyUnicode_WRITE(out_kind, out_data, j++, static_cast<Py_UCS4>(*p));
        } else {
            PyUnicode_WRITE(out_kind, out_data, j++, c);
        }
    }
    return nb::steal(out);
}

nb::object markdown_link(nb::handle text, nb::handle uri) {
    nb::str open("["), middle("]("), close(")");
    nb::object target = markdown_target(uri);
    nb::object out = nb::borrow(open);
    for (PyObject *piece : {text.ptr(), middle.ptr(), target.ptr(), close.ptr()}) {
        PyObject *joined = PyUnicode_Concat(out.ptr(), piece);
        if (!joined) throw nb::python_error();
        out = nb::steal(joined);
    }
    return out;
}

void remove_link(nb::handle links, nb::handle link) { links.attr("remove")(link); }

nb::list load_pdf_pages(nb::handle self, nb::handle m, nb::handle source, nb::kwargs kwargs, const Step &page_step) {
    nb::object base_metadata =
        m.attr("create_base_element_metadata")(loader::metadata_source(source, kwargs), model::source_type::PDF);
    nb::list result;
    model::CollectorPause pause;  // page dictionaries and records, never cycles
    read_pdf(m, source, [&](nb::handle document) {
        nb::object sort_elements = kwarg(kwargs, "sort_elements", nb::none());
        nb::object extract_page = self.attr(page_step.name());
        // The loader's own page step hands its elements only to this walk: their
        // images may then be redrawn over the whole document at once and put in
        // before the elements leave the load. A sorting option sees every page's
        // elements whole.
        ImageRedraws redraws(self);
        struct Scope {
            ImageRedraws *saved;
            ~Scope() { document_redraws = saved; }
        } scope{document_redraws};
        document_redraws = sort_elements.is_none() && page_step.is_own(self) ? &redraws : nullptr;
        nb::object page_dpi = self.attr("page_dpi");
        const bool fallback_to_image = truthy(self.attr("fallback_to_image"));
        auto page_image = [&](nb::handle page, nb::handle index) {
            nb::object image = m.attr("convert_page_to_image_base64")(page, page_dpi);
            return m.attr("create_page_element")(image, add_one(index), page, base_metadata, model::structure::IMAGE);
        };
        std::vector<size_t> page_starts;  // where each page's elements begin in `result`
        nb::object index = nb::int_(0);
        for (nb::handle page : document) {
            page_starts.push_back(nb::len(result));
            nb::object elements = call(extract_page, nb::make_tuple(page, index, base_metadata), kwargs);
            if (!truthy(elements) && fallback_to_image) {
                nb::list fallback;
                fallback.append(page_image(page, index));
                elements = fallback;
            }
            if (!sort_elements.is_none()) elements = sort_elements(elements);
            for (nb::handle e : elements) result.append(e);
            index = add_one(index);
        }
        document_redraws = scope.saved;
        nb::list left_out = redraws.finish();
        if (!nb::len(left_out)) return;
        // Images that could not be decoded leave the result; a page left with
        // nothing becomes the image of the page, as a page without elements does.
        nb::list kept;
        page_starts.push_back(nb::len(result));
        for (size_t p = 0; p + 1 < page_starts.size(); ++p) {
            nb::list page_elements = without(slice(result, page_starts[p], page_starts[p + 1]), left_out);
            if (!nb::len(page_elements) && page_starts[p] < page_starts[p + 1] && fallback_to_image) {
                nb::object p_index = nb::int_(p);
                page_elements.append(page_image(item(document, static_cast<Py_ssize_t>(p)), p_index));
            }
            for (nb::handle e : page_elements) kept.append(e);
        }
        result = kept;
    });
    return model::to_list_dict(result);
}

ClassBuilder pymupdf_loader_class(nb::module_ &m, const ModuleHandle &handle, const char *class_name, const char *doc,
                                  const char *loader_name, const Step &page_step) {
    bind_loader_names(m);
    m.attr("IMAGE") = model::structure::IMAGE;
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_tavrine.loader.pdf.pymupdf_utils",
               {"bbox_to_coordinates", "convert_page_to_image_base64", "create_page_element", "extract_image_element",
                "find_related_link"});

    nb::object guarded = checked_load(
        m, loader_name,
        "Loads the PDF file at `source` page by page and returns its element mappings; `loaded_elements`\n"
        "is not read. A page that yields no element becomes one image of the page when `fallback_to_image`\n"
        "is set.\n\n"
        "Options (keyword arguments; all are passed on to the page and text steps):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.\n"
        "  hyperlink_as_markdown (default True): a span that meets a link is written \"[text](uri)\".\n"
        "  sort_elements (default None): called with each page's list of Element records; what it\n"
        "    returns replaces the page's list.",
        [&handle, &page_step](nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
            return load_pdf_pages(self, handle.get(), source, kwargs, page_step);
        });

    ClassBuilder cls(m, class_name);
    cls.base(m.attr("BaseLoader"))
        .doc(doc)
        .def(
            "__init__",
            [](nb::handle self, nb::handle fallback_to_image, nb::handle page_dpi) {
                nb::setattr(self, "fallback_to_image", fallback_to_image);
                nb::setattr(self, "page_dpi", page_dpi);
            },
            nb::sig("def __init__(self, fallback_to_image: bool = True, page_dpi: int = 150) -> None"),
            nb::arg("fallback_to_image").none() = true, nb::arg("page_dpi").none() = 150,
            "Stores the settings: `fallback_to_image`, whether a page that yields no element becomes an image\n"
            "of the page, and `page_dpi`, the resolution of that image in dots per inch.")
        .method("load", guarded);
    return cls;
}

}  // namespace vt::loader::pdf

namespace {

using namespace vt::loader::pdf;

const vt::Step extract_elements_from_page{"_extract_elements_from_page"};
const vt::ModuleStep extract_image_step{this_module, "extract_image_element"};

void init(nb::module_ &m) {
    nb::object cls =
        pymupdf_loader_class(
            m, this_module, "PyMuPDFLoader",
            "Loads a PDF file with PyMuPDF: one element per text block with its dominant font style and links,\n"
            "one element per embedded image, and an image of the whole page for a page that yields neither.",
            "PyMuPDF Loader", extract_elements_from_page)
            .def(
                "_update_font_size_frequency",
                [](nb::handle, nb::handle font_style_frequency, nb::handle span) {
                    return update_font_size_frequency(font_style_frequency, span);
                },
                nb::sig("def _update_font_size_frequency(self, font_style_frequency: dict[tuple[int, str, str], int], "
                        "span: dict[str, typing.Any]) -> dict[tuple[int, str, str], int]"),
                nb::arg("font_style_frequency").none(), nb::arg("span").none(),
                "Adds the span's character count to its (size, font, colour) style; returns the same mapping.")
            .def(
                "_extract_text_element",
                [](nb::handle self, nb::handle text_instance, nb::handle page_idx, nb::handle element_metadata,
                   nb::handle page_layout_width, nb::handle page_layout_height, nb::handle links, nb::kwargs kwargs) {
                    return extract_text_element(self, text_instance, page_idx, element_metadata, page_layout_width,
                                                page_layout_height, links, kwargs);
                },
                nb::sig("def _extract_text_element(self, text_instance: dict[str, typing.Any], page_idx: int, "
                        "element_metadata: vorn_tavrine.model.element_metadata.ElementMetadata, page_layout_width: "
                        "int, page_layout_height: int, "
                        "links: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                        "tuple[Element | None, list[dict[str, typing.Any]]]"),
                nb::arg("text_instance").none(), nb::arg("page_idx").none(), nb::arg("element_metadata").none(),
                nb::arg("page_layout_width").none(), nb::arg("page_layout_height").none(), nb::arg("links").none(),
                nb::arg("kwargs"),
                "The element of one text block (None when its text is empty) and the page's links less those\n"
                "its spans used (the same list). Reads the `hyperlink_as_markdown` option (default True).")
            .def(
                "_extract_elements_from_page",
                [](nb::handle self, nb::handle page, nb::handle page_idx, nb::handle element_metadata,
                   nb::kwargs kwargs) {
                    return extract_page_blocks(self, extract_image_step, page, page_idx, element_metadata, kwargs,
                                               "_extract_text_element", false);
                },
                nb::sig("def _extract_elements_from_page(self, page: pymupdf.Page, page_idx: int, "
                        "element_metadata: vorn_tavrine.model.element_metadata.ElementMetadata, **kwargs: typing.Any) "
                        "-> list[Element]"),
                nb::arg("page").none(), nb::arg("page_idx").none(), nb::arg("element_metadata").none(),
                nb::arg("kwargs"),
                "The elements of one page (`page_idx` counts from 0), block by block, unsorted; the options go on\n"
                "to `_extract_text_element`.")
            .build();
    extract_elements_from_page.remember(cls);
    extract_image_step.remember(m);
}

}  // namespace

VT_MODULE(vt::loader::pdf::kModule, init);

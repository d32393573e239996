// `PyMuPDFLoader`: one element per text block of every page, with the block's
// joined text, its dominant font style and its hyperlinks, one element per
// embedded image, and a whole-page image for a page that yields neither.
#include "vorn_tavrine/loader/pdf/pymupdf_loader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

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

namespace names {
const Name find_related_link{"find_related_link"}, bbox_to_coordinates{"bbox_to_coordinates"}, element_cls{"Element"},
    metadata_cls{"ElementMetadata"}, source{"source"}, source_type{"source_type"}, loaded_datetime{"loaded_datetime"},
    text{"text"}, structure{"structure"}, metadata{"metadata"}, max_image_pixels{"MAX_IMAGE_PIXELS"};
}  // namespace names

// The block loader's steps, run here directly while they are its own.
const Step update_frequency_step{"_update_font_size_frequency"};
const Step text_element_step{"_extract_text_element"};
const ModuleStep find_link_step{this_module, "find_related_link"};
const ModuleStep coordinates_step{this_module, "bbox_to_coordinates"};

// `text.strip()` of a str.
nb::object stripped(nb::handle text) {
    const StrChars chars(text);
    Py_ssize_t begin = 0, end = chars.size();
    strip_bounds(chars, begin, end);
    if (begin == 0 && end == chars.size() && is_exact_str(text)) return nb::borrow(text);
    return substring(text, begin, end);
}

bool is_space_at(nb::handle text, bool last) {
    if (!is_str(text)) raise(PyExc_TypeError, "text must be a string");
    const StrChars chars(text);
    if (chars.size() == 0) return false;
    return Py_UNICODE_ISSPACE(chars[last ? chars.size() - 1 : 0]);
}

// The state of a walk whose text blocks become mappings directly (see
// "direct mappings" below): the base metadata's fields, and the mappings
// written, which the final conversion passes over.
struct DirectBlocks {
    nb::object source, source_type, loaded_datetime;
    nb::str uncategorized{model::structure::UNCATEGORIZED_TEXT};
    std::unordered_set<PyObject *> written;
    // The mappings every block's mapping is copied from, keys in their order
    // (a copy of a full dict takes its table whole, where a new dict grows
    // key by key): the metadata with the base fields, the element with its
    // structure.
    nb::dict metadata_form, element_form;
};

// What a page gives every block on the direct way: the options, its size and
// number, and whether these are plain numbers.
struct DirectPage {
    bool hyperlink_as_markdown;
    nb::object width, height, number;
    bool plain;
    RelatedLinks *links;
};

// The style key of a span: (rounded size, font name, colour text), read in
// that order; `text_of(color)` writes the colour.
template <class ColorText>
nb::tuple style_key(nb::handle span, ColorText &&text_of) {
    nb::object size = round_half_even(subscript(span, keys::size));
    nb::object font = subscript(span, keys::font);
    return nb::make_tuple(size, font, text_of(subscript(span, keys::color)));
}

nb::tuple font_style(nb::handle span) { return style_key(span, color_text); }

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

// The character counts of a block's styles, kept as `_update_font_size_frequency`
// keeps them in its mapping (a style in order of its first span), for the
// loader's own step: one key per style, the counts as C++ numbers. The colour
// text of the previous span is reused while the colour stays the same number.
class StyleCounts {
  public:
    void add(nb::handle span) {
        nb::tuple key = style_key(span, [this](nb::handle color) { return color_of(color); });
        const Py_ssize_t text_length = length(subscript(span, keys::text));
        nb::handle slot = dict_value(slot_of_, key);
        if (slot.is_valid()) {
            counts_[static_cast<size_t>(*small_int(slot))] += text_length;
            return;
        }
        set_item(slot_of_, key, nb::int_(keys_.size()));
        keys_.push_back(std::move(key));
        counts_.push_back(text_length);
    }

    // The styles by falling count, equal counts in order of first use (what
    // `sorted(counts, key=counts.__getitem__, reverse=True)` gives).
    nb::list sorted() const {
        std::vector<size_t> order(keys_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts_[a] > counts_[b]; });
        nb::list out;
        for (size_t i : order) out.append(keys_[i]);
        return out;
    }

  private:
    nb::object color_of(nb::handle color) {
        const std::optional<long long> value = is_exact_int(color) ? small_int(color) : std::nullopt;
        if (value && last_color_.is_valid() && *value == last_color_value_) return last_color_;
        nb::object text = color_text(color);
        if (value) last_color_ = text, last_color_value_ = *value;
        return text;
    }

    nb::dict slot_of_;
    std::vector<nb::tuple> keys_;
    std::vector<long long> counts_;
    nb::object last_color_;
    long long last_color_value_ = 0;
};

// What one text block gives: its text (None when empty) and, for a text, the
// links its spans used and its styles by falling count.
struct BlockText {
    nb::object text;
    nb::list links;
    nb::list styles;
};

// The text of a block: lines joined by one space unless the join already has
// white space on either side; spans of a line joined with nothing between.
// Spans that print nothing are left out. `own` tells which of the steps the
// walk calls are the loader's own, to be run here directly.
struct OwnSteps {
    bool update, find_link;
};

BlockText read_block(nb::handle self, nb::handle text_instance, nb::handle links, bool hyperlink_as_markdown,
                     const OwnSteps &own, RelatedLinks *page_links = nullptr) {
    nb::handle m = this_module.get();
    std::optional<RelatedLinks> block_links;
    if (own.find_link && !page_links) page_links = &block_links.emplace(links);
    nb::object find_link = own.find_link ? nb::object() : m.attr(names::find_related_link);
    nb::object update = own.update ? nb::object() : self.attr(update_frequency_step.name());
    nb::object font_style_frequency = own.update ? nb::object() : nb::dict();
    StyleCounts counts;
    BlockText out;
    nb::list pieces;
    bool text_ends_with_space = false, text_empty = true;
    nb::str empty("");

    for (nb::handle line : subscript(text_instance, keys::lines)) {
        nb::list line_pieces;
        for (nb::handle span : subscript(line, keys::spans)) {
            if (prints_nothing(span)) continue;
            nb::object span_text = subscript(span, keys::text);
            nb::object bbox = subscript(span, keys::bbox);
            nb::object link = own.find_link ? page_links->find(bbox) : find_link(bbox, links);
            if (!link.is_none()) {
                nb::object uri = subscript(link, keys::uri);
                if (hyperlink_as_markdown) span_text = markdown_link(span_text, uri);
                out.links.append(uri);
                remove_link(links, link);
                if (own.find_link) page_links->forget(link);
            }
            line_pieces.append(span_text);
            if (own.update)
                counts.add(span);
            else
                font_style_frequency = update(font_style_frequency, span);
        }
        nb::object line_text = str_join(empty, line_pieces);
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
    nb::object text = stripped(str_join(empty, pieces));
    if (str_length(text) == 0) {
        out.text = nb::none();
        return out;
    }
    out.text = text;
    if (own.update) {
        out.styles = counts.sorted();
    } else {
        out.styles = nb::borrow<nb::list>(
            builtin("sorted")(font_style_frequency, nb::arg("key").none() = font_style_frequency.attr("__getitem__"),
                              nb::arg("reverse").none() = true));
    }
    return out;
}

// The metadata of a block's element after the base fields: the dominant
// style, the block's coordinates and links, the page's size and number, and
// every style by falling count.
void add_text_fields(nb::handle fields, const BlockText &block, nb::handle coordinates, nb::handle page_layout_width,
                     nb::handle page_layout_height, nb::handle page_number) {
    nb::object dominant = block.styles[0];
    set_item(fields, keys::font_size, item(dominant, 0));
    set_item(fields, keys::font_family, item(dominant, 1));
    set_item(fields, keys::font_color, item(dominant, 2));
    set_item(fields, keys::coordinates, coordinates);
    set_item(fields, keys::links, block.links);
    set_item(fields, keys::layout_width, page_layout_width);
    set_item(fields, keys::layout_height, page_layout_height);
    set_item(fields, keys::page_number, page_number);
    set_item(fields, keys::sorted_element_format, block.styles);
}

nb::object block_coordinates(nb::handle text_instance, bool own) {
    nb::object bbox = subscript(text_instance, keys::bbox);
    if (own) return bbox_to_coordinates(bbox);
    return this_module.attr(names::bbox_to_coordinates)(bbox);
}

OwnSteps own_steps(nb::handle self) { return {update_frequency_step.is_own(self), find_link_step.is_own()}; }

nb::tuple extract_text_element(nb::handle self, nb::handle text_instance, nb::handle page_idx,
                               nb::handle element_metadata, nb::handle page_layout_width, nb::handle page_layout_height,
                               nb::handle links, nb::kwargs kwargs) {
    const bool hyperlink_as_markdown = option_flag(kwargs, "hyperlink_as_markdown", true);
    BlockText block = read_block(self, text_instance, links, hyperlink_as_markdown, own_steps(self));
    if (block.text.is_none()) return nb::make_tuple(nb::none(), links);
    nb::dict fields = model::base_metadata_fields(element_metadata);
    add_text_fields(fields, block, block_coordinates(text_instance, coordinates_step.is_own()), page_layout_width,
                    page_layout_height, add_one(page_idx));
    nb::object element = make_element(block.text, nb::str(model::structure::UNCATEGORIZED_TEXT), make_metadata(fields));
    return nb::make_tuple(element, links);
}

// ----------------------------------------------------------- direct mappings --
// The load's own walk writes the element mapping of a text block itself, the
// mapping its record would give in the load's final conversion, instead of
// building the records and dumping them again: while the record classes dump
// as given (`model::records_dump_as_given`), every step on the way is the
// loader's own and no sorting option asks for the records, and only for a
// block whose values are plain (exact str text, fonts and links, exact int
// sizes and coordinates). Any other block gets its record as before.

bool is_exact_int_list(nb::handle values) {
    for (nb::handle v : values)
        if (!is_exact_int(v)) return false;
    return true;
}

bool plain_block(const BlockText &block, nb::handle coordinates) {
    if (!is_exact_str(block.text) || !is_exact_list(coordinates) || !is_exact_int_list(coordinates)) return false;
    for (nb::handle uri : block.links)
        if (!is_exact_str(uri)) return false;
    for (nb::handle style : block.styles)
        if (!is_exact_int(item(style, 0)) || !is_exact_str(item(style, 1)) || !is_exact_str(item(style, 2)))
            return false;
    return true;
}

nb::dict text_mapping(DirectBlocks &direct, const BlockText &block, nb::handle coordinates,
                      nb::handle page_layout_width, nb::handle page_layout_height, nb::handle page_number) {
    if (!nb::len(direct.metadata_form)) {
        set_item(direct.metadata_form, names::source, direct.source);
        set_item(direct.metadata_form, names::source_type, direct.source_type);
        set_item(direct.metadata_form, names::loaded_datetime, direct.loaded_datetime);
        add_text_fields(direct.metadata_form, block, coordinates, page_layout_width, page_layout_height, page_number);
        set_item(direct.element_form, names::text, block.text);
        set_item(direct.element_form, names::structure, direct.uncategorized);
        set_item(direct.element_form, names::metadata, nb::none());
    }
    nb::dict fields = dict_copy(direct.metadata_form);
    add_text_fields(fields, block, coordinates, page_layout_width, page_layout_height, page_number);
    nb::dict mapping = dict_copy(direct.element_form);
    set_item(mapping, names::text, block.text);
    set_item(mapping, names::metadata, fields);
    return mapping;
}

// The element of one text block on the walk's direct way: None for a block
// without text, its mapping for a plain block, else its record.
nb::object direct_text_element(nb::handle self, DirectBlocks &direct, nb::handle text_instance,
                               nb::handle element_metadata, const DirectPage &page, nb::handle links) {
    BlockText block =
        read_block(self, text_instance, links, page.hyperlink_as_markdown, OwnSteps{true, true}, page.links);
    if (block.text.is_none()) return nb::none();
    nb::object coordinates = block_coordinates(text_instance, true);
    if (page.plain && plain_block(block, coordinates)) {
        nb::dict mapping = text_mapping(direct, block, coordinates, page.width, page.height, page.number);
        direct.written.insert(mapping.ptr());
        return mapping;
    }
    nb::dict fields = model::base_metadata_fields(element_metadata);
    add_text_fields(fields, block, coordinates, page.width, page.height, page.number);
    return make_element(block.text, direct.uncategorized, make_metadata(fields));
}

// Whether the page's text blocks may take the direct way.
bool direct_page_ready(nb::handle self) {
    return text_element_step.is_own(self) && update_frequency_step.is_own(self) && find_link_step.is_own() &&
           coordinates_step.is_own();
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

// Whether a text page holds a block that is not text, read from the chain of
// the library's own blocks (`textpage.this.m_internal.first_block`, each
// block's `type` and `next`), which is what its image listing walks; nothing
// when the chain cannot be read so. Without such a block the listing is empty.
std::optional<bool> holds_other_blocks(nb::handle pymupdf, nb::handle textpage) {
    static const Name this_name{"this"}, internal{"m_internal"}, first_block{"first_block"}, type{"type"}, next{"next"},
        mupdf_name{"mupdf"}, text_type{"FZ_STEXT_BLOCK_TEXT"};
    nb::object text_block_type = attr_if_present(pymupdf.attr(mupdf_name), text_type.ptr());
    nb::object handle = attr_if_present(textpage, this_name.ptr());
    if (!text_block_type.is_valid() || !handle.is_valid()) return std::nullopt;
    nb::object page = attr_if_present(handle, internal.ptr());
    if (!page.is_valid() || page.is_none()) return std::nullopt;
    nb::object block = attr_if_present(page, first_block.ptr());
    if (!block.is_valid()) return std::nullopt;
    while (!block.is_none()) {
        nb::object kind = attr_if_present(block, type.ptr());
        if (!kind.is_valid()) return std::nullopt;
        if (!equal(kind, text_block_type)) return true;
        block = attr_if_present(block, next.ptr());
        if (!block.is_valid()) return std::nullopt;
    }
    return false;
}

// The page's text dictionary, its images checked first. For a PyMuPDF page
// the listing of images and the dictionary come from one text page, made with
// the dictionary's own options: the listing then names exactly the images
// the dictionary would decode, and the page is laid out once instead of twice.
// A text page of text blocks alone lists no image, and is not asked to.
nb::object page_text_blocks(nb::handle page) {
    nb::object pymupdf = import("pymupdf");
    if (Py_TYPE(page.ptr()) != reinterpret_cast<PyTypeObject *>(pymupdf.attr("Page").ptr())) {
        refuse_oversized_images(page);
        return page.attr("get_text")("dict")["blocks"];
    }
    nb::object textpage = page.attr("get_textpage")(nb::arg("flags") = pymupdf.attr("TEXTFLAGS_DICT"));
    if (!import("PIL.Image").attr(names::max_image_pixels).is_none() && holds_other_blocks(pymupdf, textpage) != false)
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

namespace {

nb::list page_blocks(nb::handle self, const ModuleStep &extract_image_element, nb::handle page, nb::handle page_idx,
                     nb::handle element_metadata, nb::kwargs kwargs, const char *text_method, bool many_per_block,
                     DirectBlocks *direct) {
    auto [width, height] = page_layout_size(page);
    nb::object blocks = page_text_blocks(page);
    to_shown_space(page, blocks);
    nb::object links = outside_links(page);
    std::optional<DirectPage> direct_page;
    std::optional<RelatedLinks> page_links;
    if (direct && direct_page_ready(self)) {
        nb::object number = add_one(page_idx);
        const bool plain = is_exact_int(width) && is_exact_int(height) && is_exact_int(number);
        direct_page = DirectPage{option_flag(kwargs, "hyperlink_as_markdown", true),
                                 width,
                                 height,
                                 number,
                                 plain,
                                 &page_links.emplace(links)};
    }
    nb::object extract_text = direct_page ? nb::object() : self.attr(text_method);
    nb::list elements;
    ImageRedraws page_redraws(self);
    ImageRedraws &redraws = document_redraws ? *document_redraws : page_redraws;
    const bool concurrent = ImageRedraws::available(extract_image_element);
    for (nb::handle block : blocks) {
        if (has_key(block, "lines")) {
            if (direct_page) {
                nb::object extracted = direct_text_element(self, *direct, block, element_metadata, *direct_page, links);
                if (!extracted.is_none()) elements.append(extracted);
                continue;
            }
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

}  // namespace

nb::list extract_page_blocks(nb::handle self, const ModuleStep &extract_image_element, nb::handle page,
                             nb::handle page_idx, nb::handle element_metadata, nb::kwargs kwargs,
                             const char *text_method, bool many_per_block) {
    return page_blocks(self, extract_image_element, page, page_idx, element_metadata, kwargs, text_method,
                       many_per_block, nullptr);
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

namespace {

const Step block_page_step{"_extract_elements_from_page"};
const ModuleStep block_image_step{this_module, "extract_image_element"};

// The direct way's state for a walk of the block loader, when it may take it.
std::optional<DirectBlocks> direct_blocks(nb::handle self, nb::handle base_metadata, nb::handle sort_elements) {
    if (!sort_elements.is_none() || !block_page_step.is_own(self) || !records_written_as_given()) return std::nullopt;
    DirectBlocks direct;
    direct.source = attr_if_present(base_metadata, names::source.ptr());
    direct.source_type = attr_if_present(base_metadata, names::source_type.ptr());
    direct.loaded_datetime = attr_if_present(base_metadata, names::loaded_datetime.ptr());
    for (const nb::object *field : {&direct.source, &direct.source_type, &direct.loaded_datetime})
        if (!field->is_valid() || !is_exact_str(*field)) return std::nullopt;
    return direct;
}

// The element mappings of the walk's result: the records converted, the
// mappings written directly kept as they are.
nb::list to_mappings(nb::handle result, const DirectBlocks *direct) {
    if (!direct || direct->written.empty()) return model::to_list_dict(result);
    nb::list records;
    for (nb::handle e : result)
        if (!direct->written.count(e.ptr())) records.append(e);
    nb::list converted = model::to_list_dict(records);
    nb::list out;
    size_t next = 0;
    for (nb::handle e : result) {
        if (direct->written.count(e.ptr()))
            out.append(e);
        else
            out.append(converted[next++]);
    }
    return out;
}

}  // namespace

nb::list load_pdf_pages(nb::handle self, nb::handle m, nb::handle source, nb::kwargs kwargs, const Step &page_step,
                        bool block_loader) {
    nb::object base_metadata =
        m.attr("create_base_element_metadata")(loader::metadata_source(source, kwargs), model::source_type::PDF);
    nb::list result;
    std::optional<DirectBlocks> direct;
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
        if (block_loader) direct = direct_blocks(self, base_metadata, sort_elements);
        std::vector<size_t> page_starts;  // where each page's elements begin in `result`
        nb::object index = nb::int_(0);
        for (nb::handle page : document) {
            page_starts.push_back(nb::len(result));
            nb::object elements =
                direct && block_page_step.is_own(self)
                    ? nb::object(page_blocks(self, block_image_step, page, index, base_metadata, kwargs,
                                             text_element_step.name().c_str(), false, &*direct))
                    : call(extract_page, nb::make_tuple(page, index, base_metadata), kwargs);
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
    return to_mappings(result, direct ? &*direct : nullptr);
}

ClassBuilder pymupdf_loader_class(nb::module_ &m, const ModuleHandle &handle, const char *class_name, const char *doc,
                                  const char *loader_name, const Step &page_step, bool block_loader) {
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
        [&handle, &page_step, block_loader](nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
            return load_pdf_pages(self, handle.get(), source, kwargs, page_step, block_loader);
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

void init(nb::module_ &m) {
    nb::object cls =
        pymupdf_loader_class(
            m, this_module, "PyMuPDFLoader",
            "Loads a PDF file with PyMuPDF: one element per text block with its dominant font style and links,\n"
            "one element per embedded image, and an image of the whole page for a page that yields neither.",
            "PyMuPDF Loader", block_page_step, true)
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
                    return extract_page_blocks(self, block_image_step, page, page_idx, element_metadata, kwargs,
                                               text_element_step.name().c_str(), false);
                },
                nb::sig("def _extract_elements_from_page(self, page: pymupdf.Page, page_idx: int, "
                        "element_metadata: vorn_tavrine.model.element_metadata.ElementMetadata, **kwargs: typing.Any) "
                        "-> list[Element]"),
                nb::arg("page").none(), nb::arg("page_idx").none(), nb::arg("element_metadata").none(),
                nb::arg("kwargs"),
                "The elements of one page (`page_idx` counts from 0), block by block, unsorted; the options go on\n"
                "to `_extract_text_element`.")
            .build();
    block_page_step.remember(cls);
    text_element_step.remember(cls);
    update_frequency_step.remember(cls);
    block_image_step.remember(m);
    find_link_step.remember(m);
    coordinates_step.remember(m);
}

}  // namespace

VT_MODULE(vt::loader::pdf::kModule, init);

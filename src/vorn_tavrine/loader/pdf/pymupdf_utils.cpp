// The PyMuPDF page and image utilities of the PDF loaders: page rendering and
// whole-page elements, embedded-image elements with the image redrawn the way
// the page places it, and the page link that belongs to a piece of text.
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.pymupdf_utils";

const ModuleHandle this_module{kModule};

// ----------------------------------------------------------------- base64 --

nb::str base64_text(nb::handle data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) < 0) throw nb::python_error();
    const auto *in = static_cast<const unsigned char *>(view.buf);
    const Py_ssize_t n = view.len;
    PyObject *out = PyUnicode_New(((n + 2) / 3) * 4, 127);
    if (!out) {
        PyBuffer_Release(&view);
        throw nb::python_error();
    }
    Py_UCS1 *o = PyUnicode_1BYTE_DATA(out);
    Py_ssize_t i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (i < n) {
        const unsigned v = (in[i] << 16) | (i + 1 < n ? in[i + 1] << 8 : 0);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    PyBuffer_Release(&view);
    return nb::steal<nb::str>(out);
}

// ------------------------------------------------------------ media items --

// A new image media record of the platform; its own id names it.
nb::object make_image_media(nb::handle m, nb::handle base64_content) {
    nb::dict kw;
    kw["media_type"] = m.attr("MediaType").attr("IMAGE");
    kw["media_content"] = base64_content;
    kw["media_content_type"] = m.attr("MediaContentType").attr("BASE64");
    return call_kw(m.attr("Media"), kw);
}

nb::object media_reference(nb::handle media) {
    nb::object id = media.attr("media_id");
    PyObject *text = PyUnicode_FromFormat("[%S]", id.ptr());
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

nb::list dumped(nb::handle media) {
    nb::list out;
    out.append(media.attr("model_dump")());
    return out;
}

// ------------------------------------------------------------ image redraw --

nb::bytes encode_png(nb::handle m, nb::handle image) {
    nb::object buffer = m.attr("io").attr("BytesIO")();
    image.attr("save")(buffer, nb::arg("format").none() = "PNG");
    return nb::borrow<nb::bytes>(buffer.attr("getvalue")());
}

// The six numbers of a placement matrix, unpacked as Python would.
std::array<nb::object, 6> unpack_transform(nb::handle transform) {
    nb::list items = to_list(transform);
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    if (n > 6) raise(PyExc_ValueError, "too many values to unpack (expected 6)");
    if (n < 6) raise(PyExc_ValueError, cat("not enough values to unpack (expected 6, got ", std::to_string(n), ")"));
    std::array<nb::object, 6> out;
    for (Py_ssize_t i = 0; i < 6; ++i) out[i] = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
    return out;
}

// Redraws the image the way its placement shows it (mirrored, rotated,
// sheared, stretched), in the axis-aligned box around it, at the higher of
// its two native pixel densities. The translation plays no part. A degenerate
// or non-finite placement, or one that would need an image larger than the
// imaging library's decompression-bomb limit, leaves the geometry as it is.
nb::bytes fix_image_with_transform(nb::handle image_bytes, nb::handle transform) {
    nb::handle m = this_module.get();
    nb::object image_module = m.attr("Image");
    nb::object prepared = m.attr("prepare_image_bytes_for_pil")(image_bytes);
    nb::object image = image_module.attr("open")(m.attr("io").attr("BytesIO")(prepared));
    image.attr("load")();
    if (to_utf8(image.attr("mode")) == "CMYK") image = image.attr("convert")("RGB");

    const std::array<nb::object, 6> t = unpack_transform(transform);
    const double a = as_double(t[0]), b = as_double(t[1]), c = as_double(t[2]), d = as_double(t[3]);
    nb::object size = image.attr("size");
    const double W = as_double(item(size, 0)), H = as_double(item(size, 1));

    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return encode_png(m, image);
    const double determinant = a * d - b * c;
    if (std::fabs(determinant) < 1e-12) return encode_png(m, image);
    const double scale_u = std::hypot(a, b), scale_v = std::hypot(c, d);
    if (scale_u == 0 || scale_v == 0) return encode_png(m, image);
    const double px_per_point = std::max(W / scale_u, H / scale_v);

    // Pixel position (u, v) -> page units, then -> output pixels.
    const double p00 = a / W, p01 = c / H, p10 = b / W, p11 = d / H;
    const double corners[4][2] = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto &corner : corners) {
        const double x = (p00 * corner[0] + p01 * corner[1]) * px_per_point;
        const double y = (p10 * corner[0] + p11 * corner[1]) * px_per_point;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    const double width = std::max(1.0, std::ceil(max_x - min_x));
    const double height = std::max(1.0, std::ceil(max_y - min_y));
    // Image sizes are 32-bit in the imaging library, whatever its pixel limit.
    constexpr double max_side = 2147483647.0;
    if (!(width <= max_side && height <= max_side) || !std::isfinite(px_per_point)) return encode_png(m, image);
    nb::object limit = image_module.attr("MAX_IMAGE_PIXELS");
    if (!limit.is_none() && width * height > as_double(limit)) return encode_png(m, image);

    // Output pixel (x, y) takes its colour from the source position
    // S * (x, y) + t: the inverse of the forward mapping above.
    const double det_p = p00 * p11 - p01 * p10;
    const double q00 = p11 / det_p, q01 = -p01 / det_p, q10 = -p10 / det_p, q11 = p00 / det_p;
    const double sx = min_x / px_per_point, sy = min_y / px_per_point;
    const double s00 = q00 / px_per_point, s01 = q01 / px_per_point;
    const double s10 = q10 / px_per_point, s11 = q11 / px_per_point;
    const double t0 = q00 * sx + q01 * sy, t1 = q10 * sx + q11 * sy;
    for (double v : {s00, s01, t0, s10, s11, t1})
        if (!std::isfinite(v)) return encode_png(m, image);

    nb::object redrawn = image.attr("transform")(
        nb::make_tuple(static_cast<long long>(width), static_cast<long long>(height)),
        image_module.attr("Transform").attr("AFFINE"), nb::make_tuple(s00, s01, t0, s10, s11, t1),
        nb::arg("resample").none() = image_module.attr("Resampling").attr("BICUBIC"));
    return encode_png(m, redrawn);
}

// ------------------------------------------------------------------ links --

struct Rect {
    double x0, y0, x1, y1;
};

Rect read_rect(nb::handle rect) {
    const std::array<double, 4> v = four_numbers(rect);
    return Rect{v[0], v[1], v[2], v[3]};
}

// PyMuPDF's `Rect.intersects`: both rectangles neither empty nor infinite,
// and their overlap of positive width and height.
bool intersects(const Rect &r, const Rect &s) {
    constexpr double min_inf = -2147483648.0, max_inf = 2147483520.0;
    auto is_empty = [](const Rect &q) { return q.x0 >= q.x1 || q.y0 >= q.y1; };
    auto is_infinite = [&](const Rect &q) {
        return q.x0 == min_inf && q.y0 == min_inf && q.x1 == max_inf && q.y1 == max_inf;
    };
    return !is_empty(r) && !is_infinite(r) && !is_empty(s) && !is_infinite(s) && r.x0 < s.x1 && s.x0 < r.x1 &&
           r.y0 < s.y1 && s.y0 < r.y1;
}

// The first link whose area, less a tenth of its own size on every side,
// meets the text's rectangle.
nb::object find_related_link(nb::handle text_rect, nb::handle links) {
    const Rect text = read_rect(text_rect);
    nb::str from_key("from");
    for (nb::handle link : links) {
        PyObject *area = PyObject_GetItem(link.ptr(), from_key.ptr());
        if (!area) throw nb::python_error();
        const Rect l = read_rect(nb::steal(area));
        const double link_height = l.y1 - l.y0, link_width = l.x1 - l.x0;
        const Rect reduced{l.x0 + 0.1 * link_width, l.y0 + 0.1 * link_height, l.x1 - 0.1 * link_width,
                           l.y1 - 0.1 * link_height};
        if (intersects(reduced, text)) return nb::borrow(link);
    }
    return nb::none();
}

// ------------------------------------------------------------------ pages --

// The pixel count of a rendering of a `width` x `height` page at `zoom`.
double rendered_pixels(double width, double height, double zoom) {
    return std::ceil(width * zoom) * std::ceil(height * zoom);
}

// A zoom at which the page's rendering stays within the imaging library's
// pixel limit (the one the image redraw keeps to); the requested zoom when it
// already does, or when the limit is off.
nb::object capped_zoom(nb::handle m, nb::handle page, nb::object zoom, nb::handle dpi) {
    nb::object limit_value = m.attr("Image").attr("MAX_IMAGE_PIXELS");
    if (limit_value.is_none()) return zoom;
    const double limit = as_double(limit_value);
    nb::object rect = page.attr("rect");
    const double width = std::fabs(as_double(rect.attr("width"))), height = std::fabs(as_double(rect.attr("height")));
    const double requested = as_double(zoom);
    if (!std::isfinite(requested) || requested <= 0 || !(width > 0) || !(height > 0)) return zoom;
    const double pixels = rendered_pixels(width, height, requested);
    if (pixels <= limit) return zoom;
    double fitted = requested * std::sqrt(limit / pixels);
    while (fitted > 0 && rendered_pixels(width, height, fitted) > limit) fitted *= 0.999;
    if (!(fitted > 0)) return zoom;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Page %lld of %.0f x %.0f points at %s dpi would need %.0f pixels, more than the limit of %.0f; "
                  "rendering it at %.1f dpi instead.",
                  static_cast<long long>(PyLong_AsLongLong(page.attr("number").ptr())) + 1, width, height,
                  to_utf8(nb::str(dpi)).c_str(), pixels, limit, fitted * 72);
    if (PyErr_Occurred()) PyErr_Clear();
    log::warning(log::get_logger(m, kModule), buffer);
    return nb::float_(fitted);
}

nb::str convert_page_to_image_base64(nb::handle page, nb::handle dpi) {
    nb::handle m = this_module.get();
    nb::object zoom = nb::steal(PyNumber_TrueDivide(dpi.ptr(), nb::int_(72).ptr()));
    if (!zoom) throw nb::python_error();
    zoom = capped_zoom(m, page, zoom, dpi);
    nb::object matrix = m.attr("pymupdf").attr("Matrix")(zoom, zoom);
    nb::object pixmap = page.attr("get_pixmap")(nb::arg("matrix").none() = matrix);
    return base64_text(pixmap.attr("tobytes")("png"));
}

nb::object create_page_element(nb::handle page_image_base64, nb::handle page_number, nb::handle page,
                               nb::handle base_element_metadata, nb::handle structure) {
    nb::handle m = this_module.get();
    auto [width, height] = page_layout_size(page);
    nb::object media = make_image_media(m, page_image_base64);
    nb::dict fields = model::base_metadata_fields(base_element_metadata);
    fields["media"] = dumped(media);
    nb::list coordinates;
    coordinates.append(nb::int_(0));
    coordinates.append(width);
    coordinates.append(height);
    coordinates.append(nb::int_(0));
    fields["coordinates"] = coordinates;
    fields["layout_width"] = width;
    fields["layout_height"] = height;
    fields["page_number"] = page_number;
    return make_element(media_reference(media), structure, make_metadata(fields));
}

nb::object image_element(nb::handle m, nb::handle base64_content, nb::handle image_instance, nb::handle page_idx,
                         nb::handle element_metadata, nb::handle page_layout_width, nb::handle page_layout_height);

nb::object extract_image_element(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                                 nb::handle page_layout_width, nb::handle page_layout_height) {
    nb::object image = nb::steal(PyObject_GetItem(image_instance.ptr(), nb::str("image").ptr()));
    if (!image) throw nb::python_error();
    if (!truthy(image)) return nb::none();
    nb::handle m = this_module.get();
    if (has_key(image_instance, "transform"))
        image = m.attr("fix_image_with_transform")(image, image_instance["transform"]);
    return image_element(m, base64_text(image), image_instance, page_idx, element_metadata, page_layout_width,
                         page_layout_height);
}

// The built functions, told from a host's replacement by identity.
PyObject *built_extract_image_element = nullptr, *built_fix_image_with_transform = nullptr;

nb::object image_element(nb::handle m, nb::handle base64_content, nb::handle image_instance, nb::handle page_idx,
                         nb::handle element_metadata, nb::handle page_layout_width, nb::handle page_layout_height) {
    nb::object media = make_image_media(m, base64_content);
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields["coordinates"] = m.attr("bbox_to_coordinates")(image_instance["bbox"]);
    fields["layout_width"] = page_layout_width;
    fields["layout_height"] = page_layout_height;
    fields["page_number"] = add_one(page_idx);
    fields["media"] = dumped(media);
    return make_element(media_reference(media), nb::str(model::structure::IMAGE), make_metadata(fields));
}

}  // namespace

// ---------------------------------------------------------- image redraws --

ImageRedraws::~ImageRedraws() {
    if (!pool_.is_valid()) return;
    // Left by an error: the redraws still queued are dropped, the running ones awaited.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *shutdown = PyObject_GetAttrString(pool_.ptr(), "shutdown");
    if (shutdown) {
        PyObject *kw = Py_BuildValue("{s:O}", "cancel_futures", Py_True);
        PyObject *r = kw ? PyObject_Call(shutdown, nb::tuple().ptr(), kw) : nullptr;
        Py_XDECREF(r);
        Py_XDECREF(kw);
        Py_DECREF(shutdown);
    }
    if (PyErr_Occurred()) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

void ImageRedraws::remember_built() {
    if (built_extract_image_element) return;
    nb::handle m = this_module.get();
    built_extract_image_element = m.attr("extract_image_element").inc_ref().ptr();
    built_fix_image_with_transform = m.attr("fix_image_with_transform").inc_ref().ptr();
}

bool ImageRedraws::available(nb::handle loader_module) {
    return built_extract_image_element &&
           loader_module.attr("extract_image_element").ptr() == built_extract_image_element &&
           this_module.attr("fix_image_with_transform").ptr() == built_fix_image_with_transform;
}

nb::object ImageRedraws::defer(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                               nb::handle page_layout_width, nb::handle page_layout_height) {
    nb::object image = nb::steal(PyObject_GetItem(image_instance.ptr(), nb::str("image").ptr()));
    if (!image) throw nb::python_error();
    if (!truthy(image) || !has_key(image_instance, "transform")) return nb::object();
    nb::handle m = this_module.get();
    if (!pool_.is_valid()) {
        nb::object cpus = import("os").attr("cpu_count")();
        const long workers = std::max(1L, std::min(8L, cpus.is_none() ? 1L : nb::cast<long>(cpus)));
        pool_ = import("concurrent.futures")
                    .attr("ThreadPoolExecutor")(nb::arg("max_workers") = workers,
                                                nb::arg("thread_name_prefix") = "image-redraw");
    }
    nb::object future = pool_.attr("submit")(m.attr("fix_image_with_transform"), image, image_instance["transform"]);
    nb::object element = image_element(m, nb::str(""), image_instance, page_idx, element_metadata, page_layout_width,
                                       page_layout_height);
    pending_.emplace_back(element, future);
    return element;
}

void ImageRedraws::finish() {
    std::vector<std::pair<nb::object, nb::object>> pending;
    pending.swap(pending_);
    for (auto &[element, future] : pending) {
        nb::object content = base64_text(future.attr("result")());
        nb::object media = item(element.attr("metadata").attr("media"), 0);
        if (PyObject_SetItem(media.ptr(), nb::str("media_content").ptr(), content.ptr()) < 0) throw nb::python_error();
    }
}

std::pair<nb::object, nb::object> page_layout_size(nb::handle page) {
    nb::object rect = page.attr("rect");
    return {round_half_even(rect.attr("width")), round_half_even(rect.attr("height"))};
}

nb::object make_metadata(nb::handle fields) {
    return model::make_metadata(this_module.attr("ElementMetadata"), fields);
}

nb::object make_element(nb::handle text, nb::handle structure, nb::handle metadata) {
    return model::build_element(this_module.attr("Element"), text, structure, metadata);
}

nb::object color_text(nb::handle color) {
    if (PyLong_CheckExact(color.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(color.ptr(), &overflow);
        if (!overflow && v >= 0) {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "#%06llx", v);
            return nb::str(buffer);
        }
    }
    nb::object digits = builtin("format")(color, "06x");
    return nb::steal(PyUnicode_Concat(nb::str("#").ptr(), digits.ptr()));
}

nb::object add_one(nb::handle value) {
    nb::object r = nb::steal(PyNumber_Add(value.ptr(), nb::int_(1).ptr()));
    if (!r) throw nb::python_error();
    return r;
}

nb::list outside_links(nb::handle page) {
    nb::list links;
    for (nb::handle link : page.attr("get_links")())
        if (truthy(get_item(link, "uri", nb::none()))) links.append(link);
    return links;
}

void bind_loader_names(nb::handle m) {
    m.attr("pymupdf") = import("pymupdf");
    nb::object loader_utils = import("vorn_tavrine.loader.loader_utils");
    m.attr("BaseLoader") = import_attr("vorn_tavrine.loader.base_loader", "BaseLoader");
    m.attr("create_base_element_metadata") = loader_utils.attr("create_base_element_metadata");
    m.attr("validate_file_extension") = loader_utils.attr("validate_file_extension");
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
}

}  // namespace vt::loader::pdf

namespace {

using namespace vt::loader::pdf;

void init(nb::module_ &m) {
    m.doc() = "PyMuPDF page and image utilities of the PDF loaders.";
    m.attr("io") = vt::import("io");
    m.attr("pymupdf") = vt::import("pymupdf");
    m.attr("Image") = vt::import("PIL.Image");
    vt::log::bind_logger_manager(m);
    vt::bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});
    nb::object element_module = vt::import("vorn_tavrine.model.element");
    m.attr("Element") = element_module.attr("Element");
    m.attr("ElementMetadata") = element_module.attr("ElementMetadata");
    m.attr("IMAGE") = vt::model::structure::IMAGE;
    m.attr("prepare_image_bytes_for_pil") =
        vt::import_attr("vorn_tavrine.utils.image_utils", "prepare_image_bytes_for_pil");
    m.attr("bbox_to_coordinates") = vt::import_attr("vorn_tavrine.loader.pdf.pdf_loader_utils", "bbox_to_coordinates");

    m.def(
        "fix_image_with_transform",
        [](nb::handle image_bytes, nb::handle transform) { return fix_image_with_transform(image_bytes, transform); },
        nb::sig("def fix_image_with_transform(image_bytes: bytes, transform: collections.abc.Sequence[float]) -> "
                "bytes"),
        nb::arg("image_bytes").none(), nb::arg("transform").none(),
        "Redraws an image the way its placement matrix (six numbers) shows it on the page; returns PNG bytes.");
    m.def(
        "extract_image_element",
        [](nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata, nb::handle page_layout_width,
           nb::handle page_layout_height) {
            return extract_image_element(image_instance, page_idx, element_metadata, page_layout_width,
                                         page_layout_height);
        },
        nb::arg("image_instance").none(), nb::arg("page_idx").none(), nb::arg("element_metadata").none(),
        nb::arg("page_layout_width").none(), nb::arg("page_layout_height").none(),
        nb::sig("def extract_image_element(image_instance: dict[str, typing.Any], page_idx: int, "
                "element_metadata: ElementMetadata, page_layout_width: int, page_layout_height: int) -> "
                "Element | None"),
        "The image element of one image block of a page (`page_idx` counts from 0), or None for an empty\n"
        "image.");
    m.def(
        "find_related_link", [](nb::handle text_rect, nb::handle links) { return find_related_link(text_rect, links); },
        nb::sig("def find_related_link(text_rect: collections.abc.Sequence[float], links: list[dict[str, typing.Any]]) "
                "-> dict[str, typing.Any] | None"),
        nb::arg("text_rect").none(), nb::arg("links").none(),
        "The first link whose area, less a tenth of its size on every side, meets the text rectangle\n"
        "(x0, y0, x1, y1), or None.");
    m.def(
        "convert_page_to_image_base64",
        [](nb::handle page, nb::handle dpi) { return convert_page_to_image_base64(page, dpi); }, nb::arg("page").none(),
        nb::arg("dpi").none() = 150,
        nb::sig("def convert_page_to_image_base64(page: pymupdf.Page, dpi: int = 150) -> str"),
        "Renders a page at `dpi` dots per inch as a PNG image, returned as base64 text.");
    m.def(
        "create_page_element",
        [](nb::handle page_image_base64, nb::handle page_number, nb::handle page, nb::handle base_element_metadata,
           nb::handle structure) {
            return create_page_element(page_image_base64, page_number, page, base_element_metadata, structure);
        },
        nb::arg("page_image_base64").none(), nb::arg("page_number").none(), nb::arg("page").none(),
        nb::arg("base_element_metadata").none(), nb::arg("structure").none() = vt::model::structure::IMAGE,
        nb::sig("def create_page_element(page_image_base64: str, page_number: int, page: pymupdf.Page, "
                "base_element_metadata: ElementMetadata, structure: str = IMAGE) -> Element"),
        "An element of `structure` holding the image of a whole page, its metadata covering the page.");
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.pdf.pymupdf_utils", init);

// The PyMuPDF page and image utilities of the PDF loaders: page rendering and
// whole-page elements, embedded-image elements with the image redrawn the way
// the page places it, and the page link that belongs to a piece of text.
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.pymupdf_utils";

const ModuleHandle this_module{kModule};

namespace names {
const Name image{"image"}, transform{"transform"}, from{"from"}, media_content{"media_content"}, number{"number"},
    ext{"ext"}, width{"width"}, height{"height"}, shutdown{"shutdown"}, submit{"submit"}, result{"result"},
    cancel{"cancel"}, element_cls{"Element"}, metadata_cls{"ElementMetadata"};
}  // namespace names

// The functions a host may replace; the built ones run here directly.
const ModuleStep fix_image_step{this_module, "fix_image_with_transform"};
const ModuleStep prepare_image_step{this_module, "prepare_image_bytes_for_pil"};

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

nb::object media_reference(nb::handle media) { return str(cat("[", plain_text(media.attr("media_id")), "]")); }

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
    const size_t n = nb::len(items);
    if (n > 6) raise(PyExc_ValueError, "too many values to unpack (expected 6)");
    if (n < 6) raise(PyExc_ValueError, cat("not enough values to unpack (expected 6, got ", std::to_string(n), ")"));
    std::array<nb::object, 6> out;
    for (size_t i = 0; i < 6; ++i) out[i] = items[i];
    return out;
}

// --------------------------------------------------------- bicubic redraw --
// The imaging library's affine transform with bicubic resampling, for its
// 8-bit modes "L" and "RGB": its generic transform loop with its bicubic
// filter of 8-bit bands, the same arithmetic in the same order, so that every
// pixel is the library's byte for byte (the result is checked against the
// library's own by a differential test). Rows are shared among a few threads
// for a large image; nothing here touches the interpreter.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3", "fp-contract=off")
#endif

struct Pixels {
    const std::uint8_t *data;
    int width, height, bands;
};

inline int floor_to_int(double v) { return v < 0.0 ? static_cast<int>(std::floor(v)) : static_cast<int>(v); }

// The cubic through four samples at `d`, as the library writes it: of the
// 8-bit values of one row (`Sample` int, so the first sums are integer sums),
// or of the values a row pass gave (`Sample` double). Four equal samples give
// that value exactly whatever `d` (every other term is zero), so a flat
// stretch, most of a scanned page, skips the arithmetic.
template <class Sample>
inline double cubic(Sample v1, Sample v2, Sample v3, Sample v4, double d) {
    if (v1 == v2 && v2 == v3 && v3 == v4) return v2;
    const double p1 = v2;
    const double p2 = -v1 + v3;
    const double p3 = 2 * (v1 - v2) + v3 - v4;
    const double p4 = -v1 + v2 - v3 + v4;
    return p1 + d * (p2 + d * (p3 + d * p4));
}

void bicubic_rows(const Pixels &in, std::uint8_t *out, int out_width, const double a[6], int row_begin, int row_end) {
    const int xsize = in.width, ysize = in.height, bands = in.bands;
    const size_t stride = static_cast<size_t>(xsize) * bands;
    auto clip_x = [&](int x) { return x < 0 ? 0 : x < xsize ? x : xsize - 1; };
    auto clip_y = [&](int y) { return y < 0 ? 0 : y < ysize ? y : ysize - 1; };
    for (int y = row_begin; y < row_end; ++y) {
        std::uint8_t *o = out + static_cast<size_t>(y) * out_width * bands;
        for (int x = 0; x < out_width; ++x, o += bands) {
            const double xin0 = x + 0.5, yin0 = y + 0.5;
            double xin = a[0] * xin0 + a[1] * yin0 + a[2];
            double yin = a[3] * xin0 + a[4] * yin0 + a[5];
            if (xin < 0.0 || xin >= xsize || yin < 0.0 || yin >= ysize) {
                std::memset(o, 0, bands);
                continue;
            }
            xin -= 0.5;
            yin -= 0.5;
            int ix = floor_to_int(xin), iy = floor_to_int(yin);
            const double dx = xin - ix, dy = yin - iy;
            --ix;
            --iy;
            const int x0 = clip_x(ix) * bands, x1 = clip_x(ix + 1) * bands, x2 = clip_x(ix + 2) * bands,
                      x3 = clip_x(ix + 3) * bands;
            const std::uint8_t *rows[4] = {in.data + clip_y(iy) * stride, nullptr, nullptr, nullptr};
            for (int k = 1; k < 4; ++k)
                rows[k] = iy + k >= 0 && iy + k < ysize ? in.data + static_cast<size_t>(iy + k) * stride : nullptr;
            for (int b = 0; b < bands; ++b) {
                auto row_value = [&](const std::uint8_t *r) {
                    return cubic<int>(r[x0 + b], r[x1 + b], r[x2 + b], r[x3 + b], dx);
                };
                const double v1 = row_value(rows[0]);
                const double v2 = rows[1] ? row_value(rows[1]) : v1;
                const double v3 = rows[2] ? row_value(rows[2]) : v2;
                const double v4 = rows[3] ? row_value(rows[3]) : v3;
                const double v = cubic<double>(v1, v2, v3, v4, dy);
                o[b] = v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<std::uint8_t>(v);
            }
        }
    }
}

// A placement without rotation or shear (a[1] and a[3] zero: the source
// column of a pixel depends on its column alone, its source row on its row
// alone). Each source row's pass along the row (the first four cubics of the
// filter, which depend only on that row and the output column) is computed
// once and kept while the rows below need it, instead of once for each of
// the up to four output rows that read it: the same values, fewer cubics.
void bicubic_scaled_rows(const Pixels &in, std::uint8_t *out, int out_width, const double a[6], int row_begin,
                         int row_end) {
    const int xsize = in.width, ysize = in.height, bands = in.bands;
    const size_t stride = static_cast<size_t>(xsize) * bands;
    auto clip_x = [&](int x) { return x < 0 ? 0 : x < xsize ? x : xsize - 1; };
    auto clip_y = [&](int y) { return y < 0 ? 0 : y < ysize ? y : ysize - 1; };
    // Per output column: whether it lands inside, its four source offsets and its fraction.
    struct Column {
        bool inside;
        int x0, x1, x2, x3;
        double dx;
    };
    std::vector<Column> columns(out_width);
    for (int x = 0; x < out_width; ++x) {
        const double xin0 = x + 0.5, yin0 = row_begin + 0.5;
        double xin = a[0] * xin0 + a[1] * yin0 + a[2];  // a[1] is zero: the row plays no part
        Column &c = columns[x];
        c.inside = !(xin < 0.0 || xin >= xsize);
        if (!c.inside) continue;
        xin -= 0.5;
        int ix = floor_to_int(xin);
        c.dx = xin - ix;
        --ix;
        c.x0 = clip_x(ix) * bands, c.x1 = clip_x(ix + 1) * bands, c.x2 = clip_x(ix + 2) * bands;
        c.x3 = clip_x(ix + 3) * bands;
    }
    // The pass along a source row, for every column and band, kept for a few rows.
    struct Pass {
        int row = -1;
        std::vector<double> values;
    };
    Pass passes[5];
    // The pass of `row`; the rows an output row reads lie in [lo, hi] (at most
    // four), so one of the five kept passes is always outside it to be replaced.
    auto pass_of = [&](int row, int lo, int hi) -> const double * {
        Pass *slot = nullptr;
        for (Pass &p : passes) {
            if (p.row == row) return p.values.data();
            if (!slot && (p.row < lo || p.row > hi)) slot = &p;
        }
        Pass &p = *slot;
        p.row = row;
        p.values.resize(static_cast<size_t>(out_width) * bands);
        const std::uint8_t *r = in.data + static_cast<size_t>(row) * stride;
        double *v = p.values.data();
        for (int x = 0; x < out_width; ++x) {
            const Column &c = columns[x];
            if (!c.inside) continue;
            for (int b = 0; b < bands; ++b)
                v[x * bands + b] = cubic<int>(r[c.x0 + b], r[c.x1 + b], r[c.x2 + b], r[c.x3 + b], c.dx);
        }
        return v;
    };
    for (int y = row_begin; y < row_end; ++y) {
        std::uint8_t *o = out + static_cast<size_t>(y) * out_width * bands;
        const double xin0 = 0.5, yin0 = y + 0.5;
        double yin = a[3] * xin0 + a[4] * yin0 + a[5];  // a[3] is zero: the column plays no part
        if (yin < 0.0 || yin >= ysize) {
            std::memset(o, 0, static_cast<size_t>(out_width) * bands);
            continue;
        }
        yin -= 0.5;
        int iy = floor_to_int(yin);
        const double dy = yin - iy;
        --iy;
        const int lo = clip_y(iy), hi = std::min(iy + 3, ysize - 1);
        const double *r1 = pass_of(lo, lo, hi);
        const double *r2 = iy + 1 >= 0 && iy + 1 < ysize ? pass_of(iy + 1, lo, hi) : r1;
        const double *r3 = iy + 2 >= 0 && iy + 2 < ysize ? pass_of(iy + 2, lo, hi) : r2;
        const double *r4 = iy + 3 >= 0 && iy + 3 < ysize ? pass_of(iy + 3, lo, hi) : r3;
        for (int x = 0; x < out_width; ++x, o += bands) {
            if (!columns[x].inside) {
                std::memset(o, 0, bands);
                continue;
            }
            for (int b = 0; b < bands; ++b) {
                const size_t k = static_cast<size_t>(x) * bands + b;
                const double v = cubic<double>(r1[k], r2[k], r3[k], r4[k], dy);
                o[b] = v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<std::uint8_t>(v);
            }
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// The redraw of an "L" or "RGB" image (decoded) into a new image of `size`
// with the library's affine `coefficients`: what `image.transform(size,
// AFFINE, coefficients, resample=BICUBIC)` gives, info included.
nb::object bicubic_redraw(nb::handle m, nb::handle image, long long width, long long height, const double a[6]) {
    nb::object mode = image.attr("mode");
    const int bands = str_equals(mode, "RGB") ? 3 : 1;
    nb::object source = image.attr("tobytes")();
    nb::object size = image.attr("size");
    const Pixels in{reinterpret_cast<const std::uint8_t *>(bytes_view(source).data()),
                    static_cast<int>(as_long_long(item(size, 0))), static_cast<int>(as_long_long(item(size, 1))),
                    bands};
    const size_t out_size = static_cast<size_t>(width) * static_cast<size_t>(height) * bands;
    nb::bytes pixels(nullptr, out_size);
    auto *out = reinterpret_cast<std::uint8_t *>(const_cast<char *>(pixels.c_str()));
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const bool scaled = a[1] == 0 && a[3] == 0;
    auto rows = [&](int begin, int end) {
        if (scaled)
            bicubic_scaled_rows(in, out, w, a, begin, end);
        else
            bicubic_rows(in, out, w, a, begin, end);
    };
    without_gil([&] {
        // A few threads for a large image: the redraws of one document already
        // share the loader's pool, so this only shortens a lone large one.
        const size_t work = static_cast<size_t>(w) * h * bands;
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        const int parts = static_cast<int>(std::min<size_t>({4, hardware, std::max<size_t>(1, work >> 21)}));
        std::vector<std::thread> helpers;
        const int step = (h + parts - 1) / std::max(parts, 1);
        helpers.reserve(parts);
        for (int p = 1; p < parts; ++p) {
            const int begin = std::min(h, p * step), end = std::min(h, (p + 1) * step);
            if (begin >= end) continue;
            try {
                helpers.emplace_back([&, begin, end] { rows(begin, end); });
            } catch (const std::system_error &) {
                rows(begin, end);  // no thread to be had: done here
            }
        }
        rows(0, std::min(h, step));
        for (std::thread &t : helpers) t.join();
    });
    source = nb::object();  // the source's copy goes before the result is made
    nb::object redrawn = m.attr("Image").attr("frombytes")(mode, nb::make_tuple(width, height), pixels);
    redrawn.attr("info") = dict_copy(image.attr("info"));
    return redrawn;
}

// Redraws the image the way its placement shows it (mirrored, rotated,
// sheared, stretched), in the axis-aligned box around it, at the higher of
// its two native pixel densities. The translation plays no part. A degenerate
// or non-finite placement, or one that would need an image larger than the
// imaging library's decompression-bomb limit, leaves the geometry as it is.
// The image of `image_bytes`, opened and decoded. The preparation (the image
// utilities' `prepare_image_bytes_for_pil`) decodes the image once to see
// that it opens: while it is the module's own, bytes that open as they are
// are decoded here once instead, and only bytes that do not go through it.
nb::object decoded_image(nb::handle m, nb::handle image_bytes) {
    nb::object open = m.attr("Image").attr("open");
    nb::object io = m.attr("io");
    if (prepare_image_step.is_own()) {
        try {
            nb::object image = open(io.attr("BytesIO")(image_bytes));
            image.attr("load")();
            return image;
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
        }
    }
    nb::object image = open(io.attr("BytesIO")(prepare_image_step.call(image_bytes)));
    image.attr("load")();
    return image;
}

// Modes whose identity transform gives back the very pixels (and whose PNG
// is then byte for byte the same); the imaging library redraws the others
// through another form (premultiplied alpha) or another pixel layout.
bool identity_keeps_pixels(const std::string &mode) {
    return mode == "1" || mode == "L" || mode == "P" || mode == "RGB";
}

nb::bytes fix_image_with_transform(nb::handle image_bytes, nb::handle transform) {
    nb::handle m = this_module.get();
    nb::object image_module = m.attr("Image");
    nb::object image = decoded_image(m, image_bytes);
    std::string mode = to_utf8(image.attr("mode"));
    if (mode == "CMYK") {
        image = image.attr("convert")("RGB");
        mode = "RGB";
    }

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
    // A placement that shows the image as it is: the redraw would copy it.
    if (s00 == 1 && s01 == 0 && t0 == 0 && s10 == 0 && s11 == 1 && t1 == 0 && width == W && height == H &&
        identity_keeps_pixels(mode))
        return encode_png(m, image);

    if (mode == "L" || mode == "RGB") {
        const double coefficients[6] = {s00, s01, t0, s10, s11, t1};
        return encode_png(
            m, bicubic_redraw(m, image, static_cast<long long>(width), static_cast<long long>(height), coefficients));
    }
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

// A link's area less a tenth of its own size on every side.
Rect reduced_area(nb::handle link) {
    const Rect l = read_rect(subscript(link, names::from));
    const double link_height = l.y1 - l.y0, link_width = l.x1 - l.x0;
    return Rect{l.x0 + 0.1 * link_width, l.y0 + 0.1 * link_height, l.x1 - 0.1 * link_width, l.y1 - 0.1 * link_height};
}

}  // namespace

// The first link whose area, less a tenth of its own size on every side,
// meets the text's rectangle.
nb::object find_related_link(nb::handle text_rect, nb::handle links) {
    const Rect text = read_rect(text_rect);
    for (nb::handle link : links)
        if (intersects(reduced_area(link), text)) return nb::borrow(link);
    return nb::none();
}

struct RelatedLinks::Entry {
    nb::object link;
    bool read = false;
    Rect area{};
};

RelatedLinks::RelatedLinks(nb::handle links) : links_(links) {}
RelatedLinks::~RelatedLinks() = default;

nb::object RelatedLinks::find(nb::handle text_rect) {
    const Rect text = read_rect(text_rect);
    if (!listed_) {
        for (nb::handle link : links_) entries_.push_back(Entry{nb::borrow(link)});
        listed_ = true;
    }
    for (Entry &entry : entries_) {
        if (!entry.read) entry.area = reduced_area(entry.link), entry.read = true;
        if (intersects(entry.area, text)) return entry.link;
    }
    return nb::none();
}

void RelatedLinks::forget(nb::handle link) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!equal(it->link, link)) continue;
        entries_.erase(it);
        return;
    }
}

namespace {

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
                  small_int(page.attr("number")).value_or(-1) + 1, width, height, to_utf8(nb::str(dpi)).c_str(), pixels,
                  limit, fitted * 72);
    log::warning(log::get_logger(m, kModule), buffer);
    return nb::float_(fitted);
}

nb::str convert_page_to_image_base64(nb::handle page, nb::handle dpi) {
    nb::handle m = this_module.get();
    nb::object zoom = capped_zoom(m, page, dpi / nb::int_(72), dpi);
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

nb::object redrawn_image(nb::handle image, nb::handle transform) {
    if (fix_image_step.is_own()) return fix_image_with_transform(image, transform);
    return fix_image_step.call(image, transform);
}

nb::object extract_image_element(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                                 nb::handle page_layout_width, nb::handle page_layout_height) {
    nb::object image = subscript(image_instance, names::image);
    if (!truthy(image)) return nb::none();
    nb::handle m = this_module.get();
    if (nb::object transform = item_if_present(image_instance, names::transform); transform.is_valid()) {
        try {
            image = redrawn_image(image, transform);
        } catch (nb::python_error &e) {
            if (!is_undecodable_image_error(e)) throw;
            warn_undecodable_image(image_instance, page_idx, e);
            return nb::none();
        }
    }
    return image_element(m, base64_text(image), image_instance, page_idx, element_metadata, page_layout_width,
                         page_layout_height);
}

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

namespace {

// The redraw pool of each loader, by the loader's identity: made at its first
// redraw, shut down by a weak reference's callback when the loader goes. A
// pool made before a fork has no threads in the child, which makes its own.
struct LoaderPool {
    nb::object watch;  // the weak reference to the loader
    nb::object pool;
    pid_t pid;
};

std::unordered_map<PyObject *, LoaderPool> &loader_pools() {
    static auto *pools = new std::unordered_map<PyObject *, LoaderPool>();  // kept for the process
    return *pools;
}

nb::object new_pool() {
    nb::object cpus = import("os").attr("cpu_count")();
    const long workers = std::max(1L, std::min(8L, cpus.is_none() ? 1L : nb::cast<long>(cpus)));
    return import("concurrent.futures")
        .attr("ThreadPoolExecutor")(nb::arg("max_workers") = workers, nb::arg("thread_name_prefix") = "image-redraw");
}

void release_pool(PyObject *loader) {
    auto &pools = loader_pools();
    auto it = pools.find(loader);
    if (it == pools.end()) return;
    nb::object pool = std::move(it->second.pool);
    nb::object watch = std::move(it->second.watch);
    pools.erase(it);
    // The callback may run on any thread that lets the loader go, one of the
    // pool's own among them: nothing here waits for the workers.
    cleanup_keeping_error([&] { pool.attr(names::shutdown)(nb::arg("wait") = false); });
}

// The loader's pool, or an invalid object for a loader that takes no weak reference.
nb::object pool_of(nb::handle loader) {
    auto &pools = loader_pools();
    const pid_t pid = getpid();
    if (auto it = pools.find(loader.ptr()); it != pools.end()) {
        if (it->second.pid == pid) return it->second.pool;
        pools.erase(it);
    }
    PyObject *key = loader.ptr();
    nb::object watch;
    try {
        watch = nb::weakref(loader, nb::cpp_function([key](nb::handle) { release_pool(key); }));
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return nb::object();
    }
    nb::object pool = new_pool();
    pools[key] = LoaderPool{std::move(watch), pool, pid};
    return pool;
}

// What the redraw of `image` under `transform` depends on: the image's bytes
// and the exact values of the placement's first four numbers; an invalid
// object for anything but bytes and six numbers (redrawn one by one).
nb::object redraw_key(nb::handle image, nb::handle transform) {
    if (!nb::isinstance<nb::bytes>(image) || !is_tuple(transform) || nb::len(transform) != 6) return nb::object();
    nb::list key;
    key.append(image);
    for (size_t i = 0; i < 4; ++i) {
        nb::handle value = nb::borrow<nb::tuple>(transform)[i];
        if (!is_exact_float(value) && !is_exact_int(value)) return nb::object();
        double d;
        try {
            d = as_double(value);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            return nb::object();  // an int past a double's range
        }
        unsigned long long bits;
        std::memcpy(&bits, &d, sizeof bits);
        key.append(nb::int_(bits));
    }
    return nb::tuple(key);
}

std::string image_label(nb::handle block, nb::handle page_idx) {
    std::string label = "The image";
    if (nb::object number = get_item(block, names::number, nb::none()); !number.is_none())
        label = cat(label, " of block ", plain_text(number));
    label = cat(label, " on page ", plain_text(add_one(page_idx)));
    nb::object ext = get_item(block, names::ext, nb::none());
    nb::object width = get_item(block, names::width, nb::none()), height = get_item(block, names::height, nb::none());
    if (!ext.is_none() || !width.is_none()) {
        label += " (";
        if (!ext.is_none()) label = cat(label, plain_text(ext), !width.is_none() ? ", " : "");
        if (!width.is_none()) label = cat(label, plain_text(width), " x ", plain_text(height), " pixels");
        label += ")";
    }
    return label;
}

}  // namespace

bool is_undecodable_image_error(const nb::python_error &error) {
    return error.matches(PyExc_OSError) || error.matches(PyExc_SyntaxError);
}

void warn_undecodable_image(nb::handle block, nb::handle page_idx, const nb::python_error &error) {
    log::warning(log::get_logger(this_module.get(), kModule),
                 cat(image_label(block, page_idx), " cannot be decoded and is left out: ", error_text(error)));
}

nb::list without(nb::handle elements, const nb::list &left_out) {
    nb::list out;
    for (nb::handle e : elements) {
        bool dropped = false;
        for (nb::handle l : left_out) dropped = dropped || l.is(e);
        if (!dropped) out.append(e);
    }
    return out;
}

ImageRedraws::~ImageRedraws() {
    if (!pool_.is_valid()) return;
    // Left by an error: the redraws still queued are dropped, the running ones awaited.
    cleanup_keeping_error([&] {
        if (own_pool_) {
            pool_.attr(names::shutdown)(nb::arg("cancel_futures") = true);
            return;
        }
        if (done_ == pending_.size()) return;
        nb::list futures;
        for (size_t i = done_; i < pending_.size(); ++i) {
            pending_[i].future.attr(names::cancel)();
            futures.append(pending_[i].future);
        }
        import("concurrent.futures").attr("wait")(futures);
    });
}

bool ImageRedraws::available(const ModuleStep &extract_image_element) {
    return extract_image_element.is_own() && fix_image_step.is_own();
}

nb::object ImageRedraws::defer(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                               nb::handle page_layout_width, nb::handle page_layout_height) {
    nb::object image = subscript(image_instance, names::image);
    if (!truthy(image)) return nb::object();
    nb::object transform = item_if_present(image_instance, names::transform);
    if (!transform.is_valid()) return nb::object();
    nb::handle m = this_module.get();
    if (!pool_.is_valid()) {
        pool_ = pool_of(loader_);
        if (!pool_.is_valid()) {
            pool_ = new_pool();
            own_pool_ = true;
        }
    }
    // The same image placed alike (a logo on every page) is redrawn once: the
    // redraw reads only the image and the four numbers before the translation.
    nb::object key = redraw_key(image, transform);
    nb::object future;
    if (key.is_valid()) future = nb::borrow(dict_value(futures_, key));
    if (!future.is_valid()) {
        future = pool_.attr(names::submit)(fix_image_step.get(), image, transform);
        if (key.is_valid()) set_item(futures_, key, future);
    }
    nb::object element = image_element(m, nb::str(""), image_instance, page_idx, element_metadata, page_layout_width,
                                       page_layout_height);
    pending_.push_back(Pending{element, future, nb::borrow(image_instance), nb::borrow(page_idx)});
    return element;
}

nb::list ImageRedraws::finish() {
    nb::list left_out;
    std::unordered_map<PyObject *, nb::object> contents;  // by future: a repeated image is encoded once
    for (; done_ < pending_.size(); ++done_) {
        // Counted as done only once awaited: an error leaves the rest to the destructor.
        Pending &p = pending_[done_];
        nb::object &content = contents[p.future.ptr()];
        try {
            if (!content.is_valid()) content = base64_text(p.future.attr(names::result)());
        } catch (nb::python_error &e) {
            if (!is_undecodable_image_error(e)) throw;
            warn_undecodable_image(p.block, p.page_idx, e);
            left_out.append(p.element);
        }
        if (content.is_valid())
            set_item(item(p.element.attr("metadata").attr("media"), 0), names::media_content, content);
    }
    pending_.clear();
    done_ = 0;
    futures_.clear();
    if (own_pool_) {
        nb::object pool = std::move(pool_);
        own_pool_ = false;
        pool.attr(names::shutdown)();
    }
    return left_out;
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

bool records_written_as_given() {
    nb::handle m = this_module.get();
    return model::records_dump_as_given(m.attr(names::element_cls), m.attr(names::metadata_cls));
}

nb::object color_text(nb::handle color) {
    if (is_exact_int(color)) {
        if (std::optional<long long> v = small_int(color); v && *v >= 0) {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "#%06llx", *v);
            return nb::str(buffer);
        }
    }
    return nb::str("#") + builtin("format")(color, "06x");
}

nb::object add_one(nb::handle value) { return value + nb::int_(1); }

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
    m.def(
        "_bicubic_redraw",
        [](nb::handle image, nb::handle size, nb::handle coefficients) {
            nb::object mode = image.attr("mode");
            if (!vt::str_equals(mode, "L") && !vt::str_equals(mode, "RGB"))
                vt::raise(PyExc_ValueError, "the bicubic redraw takes \"L\" and \"RGB\" images only");
            double a[6];
            for (Py_ssize_t i = 0; i < 6; ++i) a[i] = vt::as_double(vt::item(coefficients, i));
            image.attr("load")();
            return bicubic_redraw(this_module.get(), image, vt::as_long_long(vt::item(size, 0)),
                                  vt::as_long_long(vt::item(size, 1)), a);
        },
        nb::sig("def _bicubic_redraw(image: PIL.Image.Image, size: tuple[int, int], coefficients: "
                "collections.abc.Sequence[float]) -> PIL.Image.Image"),
        nb::arg("image").none(), nb::arg("size").none(), nb::arg("coefficients").none(),
        "The bicubic redraw behind `fix_image_with_transform`, for an \"L\" or \"RGB\" image: what\n"
        "`image.transform(size, AFFINE, coefficients, resample=BICUBIC)` gives, pixel for pixel.");
    fix_image_step.remember(m);
    prepare_image_step.remember(m);
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.pdf.pymupdf_utils", init);

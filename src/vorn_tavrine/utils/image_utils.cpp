// Image bytes preparation. Some PNG files carry zTXt chunks that the imaging
// library rejects while identifying the file; dropping those chunks makes the
// image openable. The chunk walk reads only the 8-byte chunk headers and copies
// the kept bytes once into the output.
#include "vorn_tavrine/utils/image_utils.hpp"

#include <cstring>

#include "core/close_after.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::utils {
namespace {

constexpr const char *kModule = "vorn_tavrine.utils.image_utils";

const ModuleHandle this_module{kModule};

// A read-only view of a bytes-like object.
class ByteView {
  public:
    explicit ByteView(nb::handle obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) < 0) throw nb::python_error();
    }
    ByteView(const ByteView &) = delete;
    ByteView &operator=(const ByteView &) = delete;
    ~ByteView() { PyBuffer_Release(&view_); }
    const unsigned char *data() const { return static_cast<const unsigned char *>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

  private:
    Py_buffer view_;
};

uint32_t read_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Writes the walk's output into `out` (room for max(n, 8) bytes); returns the
// output size and the number of zTXt chunks dropped.
std::pair<size_t, size_t> walk_chunks(const unsigned char *in, size_t n, char *out) {
    std::memcpy(out, PNG_SIGNATURE.data(), PNG_SIGNATURE.size());
    size_t written = PNG_SIGNATURE.size();
    size_t removed = 0;
    // Kept bytes are copied in runs: [run_start, pos) is pending.
    uint64_t pos = 8, run_start = 8, stop;
    auto flush = [&](uint64_t from, uint64_t to) {
        if (to > from) {
            std::memcpy(out + written, in + from, to - from);
            written += to - from;
        }
    };
    for (;;) {
        if (pos + 12 > n) {  // fewer than 12 bytes left: they are dropped
            stop = pos;
            break;
        }
        const uint64_t end = pos + 12 + uint64_t{read_be32(in + pos)};
        const unsigned char *type = in + pos + 4;
        if (end > n) {  // a cut-off chunk: keep the rest as it is
            stop = n;
            break;
        }
        if (std::memcmp(type, "zTXt", 4) == 0) {
            flush(run_start, pos);
            run_start = end;
            ++removed;
        }
        pos = end;
        if (std::memcmp(type, "IEND", 4) == 0) {  // bytes after the image end survive
            stop = n;
            break;
        }
    }
    if (stop > run_start) flush(run_start, stop);
    return {written, removed};
}

// `(stripped_bytes, removed_count)`
nb::tuple strip_png_ztxt_chunks(nb::handle png_image_bytes) {
    ByteView in(png_image_bytes);
    const size_t n = in.size();
    PyObject *out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(std::max<size_t>(n, 8)));
    if (!out) throw nb::python_error();
    std::pair<size_t, size_t> result;
    if (n >= (size_t{1} << 16)) {
        nb::gil_scoped_release unlocked;
        result = walk_chunks(in.data(), n, PyBytes_AS_STRING(out));
    } else {
        result = walk_chunks(in.data(), n, PyBytes_AS_STRING(out));
    }
    if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(result.first)) < 0) throw nb::python_error();
    return nb::make_tuple(nb::steal(out), result.second);
}

bool has_png_signature(nb::handle data) {
    if (!PyObject_CheckBuffer(data.ptr())) return false;
    ByteView view(data);
    return view.size() >= PNG_SIGNATURE.size() &&
           std::memcmp(view.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) == 0;
}

// Opens the image from memory, decodes its pixel data (the first frame) and
// releases it.
void open_and_decode(nb::handle mod, nb::handle data) {
    nb::object image = mod.attr("Image").attr("open")(mod.attr("io").attr("BytesIO")(data));
    close_after(image, [&] { image.attr("load")(); });
}

// Makes `exc` the exception being handled (sys.exc_info()) for a scope, as an
// `except` block does: errors raised meanwhile get it as their `__context__`.
class Handling {
  public:
    explicit Handling(nb::handle exc) {
        PyErr_GetExcInfo(&type_, &value_, &traceback_);
        PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr()));
        Py_INCREF(type);
        Py_INCREF(exc.ptr());
        PyErr_SetExcInfo(type, exc.ptr(), PyException_GetTraceback(exc.ptr()));
    }
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;
    ~Handling() { PyErr_SetExcInfo(type_, value_, traceback_); }

  private:
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

}  // namespace

nb::object prepare_image_bytes_for_pil(nb::handle image_bytes) {
    nb::handle mod = this_module.get();
    try {
        open_and_decode(mod, image_bytes);
        return nb::borrow(image_bytes);
    } catch (nb::python_error &first) {
        if (!first.matches(mod.attr("UnidentifiedImageError"))) throw;
        if (!has_png_signature(image_bytes)) throw;
        nb::object walked = mod.attr("_strip_png_ztxt_chunks")(image_bytes);
        nb::object stripped = walked[0];
        if (!vt::truthy(nb::object(walked[1]))) throw;
        Handling handling(first.value());
        open_and_decode(mod, stripped);
        return stripped;
    }
}

namespace {

void init(nb::module_ &m) {
    m.attr("io") = import("io");
    m.attr("Image") = import("PIL.Image");
    m.attr("UnidentifiedImageError") = import_attr("PIL", "UnidentifiedImageError");
    m.attr("PNG_SIGNATURE") = nb::bytes(PNG_SIGNATURE.data(), PNG_SIGNATURE.size());

    m.def("prepare_image_bytes_for_pil", &prepare_image_bytes_for_pil,
          nb::sig("def prepare_image_bytes_for_pil(image_bytes: bytes) -> bytes"), nb::arg("image_bytes").none(),
          "Returns image bytes that the imaging library can open: the input itself when it opens, else a PNG "
          "input without its zTXt chunks when that copy opens. Raises the library's error otherwise.");
    m.def("_strip_png_ztxt_chunks", &strip_png_ztxt_chunks,
          nb::sig("def _strip_png_ztxt_chunks(png_image_bytes: bytes) -> tuple[bytes, int]"),
          nb::arg("png_image_bytes").none(),
          "Drops the zTXt chunks before IEND from PNG bytes; returns the new bytes and the number dropped.");
}

}  // namespace
}  // namespace vt::utils

VT_MODULE("vorn_tavrine.utils.image_utils", vt::utils::init);

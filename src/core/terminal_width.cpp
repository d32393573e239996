#include "core/terminal_width.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"

namespace vt::terminal_width {

// The version whose `wcswidth` was read for the rule in the header.
constexpr const char *kVersion = "0.9.6";
constexpr char32_t kCodePoints = 0x110000;
constexpr int8_t kUnknown = -2;  // not asked yet
constexpr int8_t kBreaks = -1;   // text holding it is measured by the library

class Summed {
  public:
    Summed(nb::object wcswidth, nb::object wcwidth) : wcswidth(std::move(wcswidth)), wcwidth_(std::move(wcwidth)) {
        widths_.assign(kCodePoints, kUnknown);
    }

    void breaks(uint64_t first, uint64_t last) {
        for (uint64_t c = first; c <= last && c < kCodePoints; ++c) widths_[c] = kBreaks;
    }

    int8_t operator[](char32_t c) {
        if (c >= kCodePoints) return kBreaks;
        int8_t &w = widths_[c];
        if (w == kUnknown) w = ask(c);
        return w;
    }

    // Whether the library's `wcswidth` still sums with the width asked here:
    // the Python one calls the `wcwidth` its module holds when it runs.
    bool sums_as_the_library() const {
        if (!PyFunction_Check(wcswidth.ptr())) return true;  // the C extension's sums with its own
        static constinit const Name wcwidth_name{"wcwidth"};
        nb::handle current = dict_value(nb::handle(PyFunction_GET_GLOBALS(wcswidth.ptr())), wcwidth_name);
        return current.is_valid() && current.is(wcwidth_);
    }

    const nb::object wcswidth;

  private:
    int8_t ask(char32_t c) const {
        try {
            PyObject *ch = PyUnicode_FromOrdinal(static_cast<int>(c));
            if (!ch) throw nb::python_error();
            const long long w = as_long_long(wcwidth_(nb::steal(ch)));
            return w >= 0 && w <= 2 ? static_cast<int8_t>(w) : kBreaks;
        } catch (const nb::python_error &) {
            return kBreaks;  // the library raises as it would
        }
    }

    nb::object wcwidth_;
    std::vector<int8_t> widths_;
};

namespace {

uint64_t code_point(nb::handle value) { return static_cast<uint64_t>(as_long_long(value)); }

// The library's own `wcswidth` and the code point width it sums with, told
// by their definitions rather than by what the package holds (a host may
// have replaced `wcwidth.wcwidth` or `wcwidth.wcswidth` before the first
// table): the C extension's pair when the package uses it, else the Python
// `wcswidth` with the `wcwidth` it calls, while that is still the library's
// own (a cached function around it). Invalid handles when neither holds.
std::pair<nb::object, nb::object> own_functions(nb::handle module) {
    nb::object c_extension = attr_if_present(module, "HAS_C_EXTENSION");
    if (c_extension.is_valid() && truthy(c_extension)) {
        nb::object c = import("wcwidth._wcwidth_c");
        nb::object sum = c.attr("wcswidth"), point = c.attr("wcwidth");
        if (is_library_function(sum, "wcwidth", "wcswidth") && is_library_function(point, "wcwidth", "wcwidth"))
            return {sum, point};
        return {};
    }
    nb::object python = import("wcwidth._wcswidth");
    nb::object sum = python.attr("wcswidth"), point = python.attr("wcwidth");
    nb::object inner = attr_if_present(point, "__wrapped__");
    if (is_library_function(sum, "wcwidth", "wcswidth") && inner.is_valid() &&
        is_library_function(inner, "wcwidth", "wcwidth"))
        return {sum, point};
    return {};
}

// The measure for the installed library, or nullptr when it is not the version
// read (or its tables are not where that version keeps them).
Summed *make() {
    try {
        nb::object module = import("wcwidth");
        nb::object version = attr_if_present(module, "__version__");
        if (!version.is_valid() || !str_equals(version, kVersion)) return nullptr;
        auto [sum, point] = own_functions(module);
        if (!sum.is_valid()) return nullptr;
        nb::object tables = import("wcwidth._constants");
        auto measure = std::make_unique<Summed>(sum, point);
        measure->breaks(0x200d, 0x200d);  // zero width joiner
        measure->breaks(0xfe0e, 0xfe0f);  // text and emoji variation selectors
        for (const char *set : {"_ISC_VIRAMA_SET", "_REGIONAL_INDICATOR_SET"})
            for (nb::handle c : tables.attr(set)) measure->breaks(code_point(c), code_point(c));
        for (nb::handle range : tables.attr("_CATEGORY_MC_TABLE"))
            measure->breaks(code_point(item(range, 0)), code_point(item(range, 1)));
        nb::object tones = tables.attr("_FITZPATRICK_RANGE");
        measure->breaks(code_point(item(tones, 0)), code_point(item(tones, 1)));
        return measure.release();
    } catch (const nb::python_error &) {
        return nullptr;
    }
}

}  // namespace

Summed *for_function(nb::handle wcswidth) {
    static constinit const LazyValue<std::unique_ptr<Summed>> made;
    Summed *measure = made.get([] { return std::unique_ptr<Summed>(make()); }).get();
    return measure && wcswidth.is(measure->wcswidth) && measure->sums_as_the_library() ? measure : nullptr;
}

std::optional<long> width(Summed &measure, const char32_t *text, size_t length) {
    long total = 0;
    for (size_t i = 0; i < length; ++i) {
        const int8_t w = measure[text[i]];
        if (w < 0) return std::nullopt;
        total += w;
    }
    return total;
}

}  // namespace vt::terminal_width

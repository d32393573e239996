#include "core/terminal_width.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/lazy.hpp"
#include "core/py.hpp"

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

// The measure for the installed library, or nullptr when it is not the version
// read (or its tables are not where that version keeps them).
Summed *make() {
    try {
        nb::object module = import("wcwidth");
        nb::object version = attr_if_present(module, "__version__");
        if (!version.is_valid() || !str_equals(version, kVersion)) return nullptr;
        nb::object tables = import("wcwidth._constants");
        auto measure = std::make_unique<Summed>(module.attr("wcswidth"), module.attr("wcwidth"));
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
    return measure && wcswidth.is(measure->wcswidth) ? measure : nullptr;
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

// The page walk, rounding, white space and character styles of the pdfminer
// loaders (see the header).
#include "vorn_tavrine/loader/pdf/pdf_miner_layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/names.hpp"
#include "core/py.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"

namespace vt::loader::pdf::miner {
namespace {

namespace names {
const Name bbox{"bbox"}, x0{"x0"}, y1{"y1"}, size{"size"}, fontname{"fontname"};
}  // namespace names

nb::object number_at(nb::handle sequence, Py_ssize_t index) {
    PyObject *item = PySequence_GetItem(sequence.ptr(), index);
    if (!item) throw nb::python_error();
    return nb::steal(item);
}

nb::object difference(nb::handle a, nb::handle b) {
    PyObject *d = PyNumber_Subtract(a.ptr(), b.ptr());
    if (!d) throw nb::python_error();
    return nb::steal(d);
}

}  // namespace

double round_even(double value) {
    if (!std::isfinite(value)) {
        builtin("round")(nb::float_(value));  // raises as Python does
        return value;
    }
    return std::nearbyint(value);
}

bool is_white_space(Py_UCS4 c) { return Py_UNICODE_ISSPACE(c); }

bool is_white_space_text(nb::handle text) {
    PyObject *s = text.ptr();
    if (!PyUnicode_Check(s))
        raise(PyExc_TypeError, cat("a character's text must be a str, not ", to_utf8(class_name(text))));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, i))) return false;
    return true;
}

Py_UCS4 code_point_at(nb::handle text, Py_ssize_t index) {
    if (index < 0 || index >= PyUnicode_GET_LENGTH(text.ptr())) raise(PyExc_IndexError, "string index out of range");
    return PyUnicode_READ_CHAR(text.ptr(), index);
}

PageSize page_size(nb::handle page) {
    nb::object bbox = page.attr(names::bbox);
    nb::object x0 = number_at(bbox, 0), y0 = number_at(bbox, 1), x1 = number_at(bbox, 2), y1 = number_at(bbox, 3);
    return PageSize{round_half_even(difference(x1, x0)), round_half_even(difference(y1, y0))};
}

std::vector<nb::object> sorted_page_objects(nb::handle page) {
    struct Keyed {
        double top, left;
        nb::object object;
    };
    std::vector<Keyed> keyed;
    for (nb::handle object : page)
        keyed.push_back({as_double(object.attr(names::y1)), as_double(object.attr(names::x0)), nb::borrow(object)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.top != b.top) return a.top > b.top;
        return a.left < b.left;
    });
    std::vector<nb::object> out;
    out.reserve(keyed.size());
    for (Keyed &k : keyed) out.push_back(std::move(k.object));
    return out;
}

nb::object char_style(nb::handle character) {
    return nb::make_tuple(round_half_even(character.attr(names::size)), character.attr(names::fontname));
}

void StyleCounter::add(nb::handle character) { add_style(char_style(character)); }

void StyleCounter::add_style(nb::handle style) {
    PyObject *position = PyDict_GetItemWithError(index_.ptr(), style.ptr());
    if (position) {
        ++counts_[static_cast<size_t>(PyLong_AsSsize_t(position))].second;
        return;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object at = nb::steal(PyLong_FromSize_t(counts_.size()));
    if (PyDict_SetItem(index_.ptr(), style.ptr(), at.ptr()) < 0) throw nb::python_error();
    counts_.emplace_back(nb::borrow(style), 1);
}

nb::list StyleCounter::sorted() const {
    std::vector<const std::pair<nb::object, long long> *> order;
    order.reserve(counts_.size());
    for (const auto &entry : counts_) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->second > b->second; });
    nb::list out;
    for (auto *entry : order) out.append(entry->first);
    return out;
}

}  // namespace vt::loader::pdf::miner

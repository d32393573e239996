#include "core/names.hpp"

namespace vt {

void Name::intern_now() const {
    PyObject *s = PyUnicode_InternFromString(text_);
    if (!s) throw nb::python_error();
    interned_ = s;  // kept for the life of the process
}

}  // namespace vt

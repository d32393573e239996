#include "core/lazy.hpp"

#include "core/py.hpp"

namespace vt {

nb::handle LazyObject::publish(nb::object made) const {
    PyObject *expected = nullptr;
    if (value_.compare_exchange_strong(expected, made.ptr(), std::memory_order_acq_rel)) return made.release();
    return expected;  // another caller's object was published first; ours is dropped
}

nb::handle LazyImport::get() const {
    return value_.get([this] { return name_ ? import_attr(module_, name_) : import(module_); });
}

}  // namespace vt

// Work on a Python resource that must be released afterwards (a document, a
// file, a client): `vt::close_after(resource, work)` runs `work()` and then
// `resource.close()`, also when `work` fails (`vt::release_after(resource,
// method, work)` calls another method). After a failed `work` a failure
// of the release itself is dropped, so the caller sees the first error; after
// a successful `work` it propagates (the resource is not released twice).
//
//     nb::object document = module.attr("pdfplumber").attr("open")(source);
//     vt::close_after(document, [&] { read(document); });
//     nb::object image = vt::release_after(pixmap, "__del__", [&] { return pixmap.attr("tobytes")(); });
//
// A clean-up that runs where a Python error may be on its way out (a
// destructor left by an error, a weak reference's callback) goes through
// `vt::cleanup_keeping_error(cleanup)`: the error being raised stays as it
// is, and whatever the clean-up itself raises is dropped.
//
//     ~Walk() { vt::cleanup_keeping_error([&] { pool.attr("shutdown")(); }); }
#pragma once
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// `resource.<method>()` with any Python error it raises dropped.
inline void release_quietly(nb::handle resource, const char *method) {
    try {
        resource.attr(method)();
    } catch (nb::python_error &) {}
}

// `work()`, then `resource.<method>()`; what `work` returns.
template <class Work>
std::invoke_result_t<Work &> release_after(nb::handle resource, const char *method, Work &&work) {
    using Result = std::invoke_result_t<Work &>;
    auto guarded = [&]() -> Result {
        try {
            return work();
        } catch (...) {
            release_quietly(resource, method);
            throw;
        }
    };
    if constexpr (std::is_void_v<Result>) {
        guarded();
        resource.attr(method)();
    } else {
        Result result = guarded();
        resource.attr(method)();
        return result;
    }
}

// `work()`, then `resource.close()`; what `work` returns.
template <class Work>
std::invoke_result_t<Work &> close_after(nb::handle resource, Work &&work) {
    return release_after(resource, "close", std::forward<Work>(work));
}

// `cleanup()` with the interpreter's error indicator set aside before it and
// put back after it; an error or C++ exception from `cleanup` is dropped.
template <class Cleanup>
void cleanup_keeping_error(Cleanup &&cleanup) noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        cleanup();
    } catch (...) {}
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace vt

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

}  // namespace vt

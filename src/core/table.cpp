#include "core/table.hpp"

#include "core/py.hpp"

namespace vt::table {

nb::str frame_to_markdown(nb::handle frame, nb::kwargs options) {
    nb::dict kw;
    kw["disable_numparse"] = true;
    for (auto [k, v] : options) kw[k] = v;
    nb::object method = frame.attr("to_markdown");
    nb::object empty = nb::steal(PyTuple_New(0));
    PyObject *r = PyObject_Call(method.ptr(), empty.ptr(), kw.ptr());
    if (!r) throw nb::python_error();
    return nb::steal<nb::str>(r);
}

nb::str rows_to_markdown(nb::handle rows, nb::kwargs options) {
    nb::object frame = import_attr("pandas", "DataFrame")(rows);
    return frame_to_markdown(frame, std::move(options));
}

}  // namespace vt::table

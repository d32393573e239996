// `PipelineParser`: runs parsers one after another, each on the previous
// parser's result.
#include "core/py.hpp"
#include "core/registry.hpp"

#include <string>

namespace {

// How Python names a callable in its argument errors: "module.qualname()",
// the module left out for builtins.
std::string function_str(nb::handle fn) {
    PyObject *name = PyObject_GetAttrString(fn.ptr(), "__qualname__");
    if (!name) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return vt::to_utf8(nb::str(fn));
    }
    nb::object qualname = nb::steal(name);
    nb::object module = nb::getattr(fn, "__module__", nb::none());
    if (!module.is_none() && !module.equal(nb::str("builtins")))
        return vt::cat(vt::to_utf8(nb::str(module)), ".", vt::to_utf8(nb::str(qualname)), "()");
    return vt::cat(vt::to_utf8(nb::str(qualname)), "()");
}

// `parser.parse(loaded_elements=elements, **options)`, failing like Python's
// own call when the options already carry `loaded_elements`.
nb::object run_parser(nb::handle parser, nb::handle elements, nb::handle options) {
    nb::object parse = parser.attr("parse");
    nb::object kwargs = nb::steal(PyDict_New());
    if (!kwargs.is_valid()) throw nb::python_error();
    if (PyDict_SetItemString(kwargs.ptr(), "loaded_elements", elements.ptr()) < 0) throw nb::python_error();
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(options.ptr(), &pos, &key, &value)) {
        int present = PyDict_Contains(kwargs.ptr(), key);
        if (present < 0) throw nb::python_error();
        if (present)
            vt::raise(PyExc_TypeError, vt::cat(function_str(parse), " got multiple values for keyword argument '",
                                               vt::to_utf8(key), "'"));
        if (PyDict_SetItem(kwargs.ptr(), key, value) < 0) throw nb::python_error();
    }
    return vt::call_kw(parse, kwargs);
}

nb::object parse(nb::handle self, nb::handle elements, nb::kwargs options) {
    nb::object current = nb::borrow(elements);
    // Iterates the live list: a parser appended during a run takes part in it,
    // as it would in a plain `for` loop.
    for (nb::handle parser : self.attr("parsers")) current = run_parser(parser, current, options);
    return current;
}

void init(nb::module_ &m) {
    m.doc() = "The parser pipeline: parsers run in the order added.";
    m.attr("BaseParser") = vt::import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    vt::ClassBuilder(m, "PipelineParser")
        .doc("Runs its parsers in the order added, each on the previous parser's result.")
        .def("__init__", [](nb::handle self) { nb::setattr(self, "parsers", nb::list()); })
        .def(
            "add_parser", [](nb::handle self, nb::handle parser) { self.attr("parsers").attr("append")(parser); },
            nb::arg("parser").none())
        .def("parse", &parse, nb::arg("elements").none(), nb::arg("kwargs"))
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.parser.pipeline_parser", init);

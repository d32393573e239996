#include "core/pysource.hpp"

#include <string>

#include "core/py.hpp"

namespace vt {

nb::dict define_python(nb::handle module, const char *source, nb::dict globals) {
    nb::object name = module.attr("__name__");
    globals["__name__"] = name;
    globals["__builtins__"] = nb::borrow(PyEval_GetBuiltins());
    const std::string filename = "<" + to_utf8(name) + ">";
    nb::object code = nb::steal(Py_CompileString(source, filename.c_str(), Py_file_input));
    if (!code) throw nb::python_error();
    nb::object result = nb::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
    if (!result) throw nb::python_error();
    return globals;
}

nb::object python_method(nb::dict ns, const char *owner, const char *name) {
    nb::object fn = ns[name];
    nb::setattr(fn, "__qualname__", nb::str((std::string(owner) + "." + name).c_str()));
    return fn;
}

}  // namespace vt

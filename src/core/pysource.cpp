#include "core/pysource.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/py.hpp"

namespace vt {
namespace {

constexpr const char *kFactory = "__vt_define";

// True when a triple-quoted string opens on one line and closes on another:
// indenting the source would change that string's text. One-line docstrings
// are fine.
bool has_multi_line_string(std::string_view source) {
    for (size_t start = 0; start <= source.size();) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        const std::string_view line = source.substr(start, end - start);
        for (std::string_view quote : {std::string_view("\"\"\""), std::string_view("'''")}) {
            size_t count = 0;
            for (size_t at = line.find(quote); at != std::string_view::npos; at = line.find(quote, at + 3)) ++count;
            if (count % 2 != 0) return true;
        }
        start = end + 1;
    }
    return false;
}

// The source as the body of a factory whose parameters are the helpers:
//     def __vt_define(helper, ...):
//         <source, indented>
//         return locals()
// The header takes the place of the source's first line when that is blank,
// so that tracebacks give the source's own line numbers.
std::string factory_source(std::string_view source, nb::dict helpers) {
    if (has_multi_line_string(source))
        throw std::logic_error("define_python: a multi-line string literal cannot be indented");
    std::string out = cat("def ", kFactory, "(");
    bool first = true;
    for (auto [key, value] : helpers) {
        if (!first) out += ", ";
        out += to_utf8(key);
        first = false;
    }
    out += "):\n";
    if (!source.empty() && source.front() == '\n') source.remove_prefix(1);
    while (!source.empty()) {
        const size_t end = source.find('\n');
        std::string_view line = source.substr(0, end);
        if (!line.empty()) out.append("    ").append(line);
        out += '\n';
        if (end == std::string_view::npos) break;
        source.remove_prefix(end + 1);
    }
    out += "    return locals()\n";
    return out;
}

}  // namespace

nb::dict define_python(nb::handle module, const char *source, nb::dict helpers) {
    nb::object name = module.attr("__name__");
    const std::string filename = "<" + to_utf8(name) + ">";
    const std::string text = factory_source(source, helpers);
    nb::object code = nb::steal(Py_CompileString(text.c_str(), filename.c_str(), Py_file_input));
    if (!code) throw nb::python_error();
    // The factory's code object, made into a function of the module's
    // namespace without running anything in it.
    nb::object factory_code;
    for (nb::handle constant : nb::borrow<nb::tuple>(code.attr("co_consts")))
        if (PyCode_Check(constant.ptr()) && str_equals(constant.attr("co_name"), kFactory))
            factory_code = nb::borrow(constant);
    if (!factory_code.is_valid()) throw std::logic_error("define_python: the factory was not compiled");
    nb::object globals = module.attr("__dict__");
    // As exec() does for a module's namespace: code that reads its frame's
    // globals (tracebacks, libraries that inspect their caller) finds the builtins.
    if (!contains(globals, nb::str("__builtins__")))
        set_item(globals, nb::str("__builtins__"), nb::module_::import_("builtins"));
    nb::object factory = nb::steal(PyFunction_New(factory_code.ptr(), globals.ptr()));
    if (!factory) throw nb::python_error();
    nb::object ns = call(factory, nb::tuple(), helpers);
    return nb::borrow<nb::dict>(ns);
}

nb::object python_method(nb::dict ns, const char *owner, const char *name) {
    nb::object fn = ns[name];
    nb::setattr(fn, "__qualname__", nb::str((std::string(owner) + "." + name).c_str()));
    return fn;
}

}  // namespace vt

// `PipelineParser`: runs parsers one after another, each on the previous
// parser's result.
#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::parser {
namespace {

// How Python names a callable in its argument errors: "module.qualname()",
// the module left out for builtins.
std::string function_str(nb::handle fn) {
    nb::object qualname = attr_if_present(fn, "__qualname__");
    if (!qualname.is_valid()) return to_utf8(nb::str(fn));
    nb::object module = nb::getattr(fn, "__module__", nb::none());
    if (!module.is_none() && !module.equal(nb::str("builtins")))
        return cat(to_utf8(nb::str(module)), ".", to_utf8(nb::str(qualname)), "()");
    return cat(to_utf8(nb::str(qualname)), "()");
}

// `parser.parse(loaded_elements=elements, **options)`, failing like Python's
// own call when the options already carry `loaded_elements`.
nb::object run_parser(nb::handle parser, nb::handle elements, nb::handle options) {
    nb::object parse = parser.attr("parse");
    nb::dict kwargs;
    kwargs["loaded_elements"] = elements;
    for (auto [key, value] : nb::borrow<nb::dict>(options)) {
        if (contains(kwargs, key))
            raise(PyExc_TypeError,
                  cat(function_str(parse), " got multiple values for keyword argument '", to_utf8(key), "'"));
        kwargs[key] = value;
    }
    return call_kw(parse, kwargs);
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
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    ClassBuilder(m, "PipelineParser")
        .doc("Runs its parsers in the order added, each on the previous parser's result.")
        .def(
            "__init__", [](nb::handle self) { nb::setattr(self, "parsers", nb::list()); },
            nb::sig("def __init__(self) -> None"), "Starts with no parsers.")
        .def(
            "add_parser", [](nb::handle self, nb::handle parser) { self.attr("parsers").attr("append")(parser); },
            nb::sig("def add_parser(self, parser: BaseParser) -> None"), nb::arg("parser").none(),
            "Appends `parser` to `parsers`; it runs after the parsers added before it.")
        .def("parse", &parse,
             nb::sig("def parse(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> list[dict[str, "
                     "typing.Any]]"),
             nb::arg("elements").none(), nb::arg("kwargs"),
             "Runs every parser in order, each as `parse(loaded_elements=<previous result>, **kwargs)`, and\n"
             "returns the last result (`elements` itself without parsers). The options go to every parser.")
        .build();
}

}  // namespace
}  // namespace vt::parser

VT_MODULE("vorn_tavrine.parser.pipeline_parser", vt::parser::init);

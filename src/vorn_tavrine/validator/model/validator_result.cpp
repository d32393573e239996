// `ValidatorResult`: the outcome of one validator on one input: passed or
// failed, the validator's class name, a message template left unfilled and the
// parameters that complete it.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::validator::model {
namespace {

void init(nb::module_ &m) {
    bind_names(m, "pydantic", {"BaseModel"});
    bind_names(m, "typing", {"Any"});
    nb::handle str_t(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::handle bool_t(reinterpret_cast<PyObject *>(&PyBool_Type));
    nb::object params_t = builtin("dict")[nb::make_tuple(str_t, m.attr("Any"))];
    ClassBuilder(m, "ValidatorResult")
        .base(m.attr("BaseModel"))
        .doc(
            "The outcome of one validator on one input. `message` is the validator's failure template, its\n"
            "placeholders being keys of `params`; it is empty on success and on a skip.")
        .field("is_valid", bool_t)
        .field("source_validator", str_t)
        .field("message", str_t, nb::str(""))
        .field("params", params_t, nb::dict())
        .build();
}

}  // namespace
}  // namespace vt::validator::model

VT_MODULE("vorn_tavrine.validator.model.validator_result", vt::validator::model::init);

// Shared utility functions for indexer submodules: the hashable form of a
// settings mapping (a cache key) and back, and the filter that narrows named
// options to the parameters a class or callable declares.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.utils";
// Functions below reach their helpers through this handle, so replacing a helper on the Python
// module changes what they call.
const ModuleHandle this_module{kModule};

// The two conversions on deeply nested settings end in a RecursionError
// instead of a crashed interpreter.
constexpr const char *kConverting = " while converting indexer settings";

namespace names {
// The underscored names must match those given to `m.def` in `init`, or the lookups through
// `this_module` fail when called.
const Name freeze{"_freeze"}, thaw{"_thaw"}, get_signature_and_valid_params{"_get_signature_and_valid_params"},
    get_required_params{"_get_required_params"}, signature{"signature"}, parameters{"parameters"}, init{"__init__"},
    ismethod{"ismethod"}, values{"values"}, name{"name"}, default_{"default"}, kind{"kind"}, empty{"empty"},
    VAR_POSITIONAL{"VAR_POSITIONAL"}, VAR_KEYWORD{"VAR_KEYWORD"}, self{"self"};
}  // namespace names

// Works from the inside out: {"b": [1, 2], "a": 1} becomes the frozen set of ("a", 1) and ("b",
// (1, 2)), the same value whichever key came first. The recursion calls this function directly, so
// a replaced `_freeze` takes effect at the outermost step only.
nb::object freeze(nb::handle obj) {
    RecursionGuard guard(kConverting);
    if (is_mapping(obj)) {
        nb::list keys = nb::borrow<nb::mapping>(obj).keys();
        // Sorting needs keys that compare with each other; a mapping with both int and str keys
        // raises a TypeError here.
        keys.sort();
        nb::set pairs;
        // Adding the pair hashes it, so a value that is neither mapping nor list must be hashable
        // already, or this raises a TypeError.
        for (nb::handle key : keys) pairs.add(nb::make_tuple(key, freeze(subscript(obj, key))));
        return nb::frozenset(pairs);
    }
    if (is_list(obj)) {
        nb::list out;
        for (nb::handle value : nb::borrow<nb::list>(obj)) out.append(freeze(value));
        return nb::tuple(out);
    }
    // Anything else is returned as it is. That includes tuples, whose contents are not converted.
    return nb::borrow(obj);
}

// Types decide the way back: a frozen set is read as a mapping and a tuple as a list. A tuple in
// the original settings therefore comes back as a list, while an empty mapping survives as an
// empty frozen set.
nb::object thaw(nb::handle obj) {
    RecursionGuard guard(kConverting);
    if (nb::isinstance<nb::frozenset>(obj)) {
        nb::dict out;
        for (nb::handle element : obj) {
            std::vector<nb::object> pair = unpack(element, 2);
            // Only the value is converted, since `freeze` leaves keys untouched.
            out[pair[0]] = thaw(pair[1]);
        }
        return out;
    }
    if (is_tuple(obj)) {
        nb::list out;
        for (nb::handle value : nb::borrow<nb::tuple>(obj)) out.append(thaw(value));
        return out;
    }
    return nb::borrow(obj);
}

nb::object dict_to_hashable(nb::handle dict_obj) { return this_module.attr(names::freeze)(dict_obj); }
nb::object hashable_to_dict(nb::handle hashable) { return this_module.attr(names::thaw)(hashable); }

// (declared parameters, valid parameter names) of a class's constructor or of
// a callable.
nb::tuple get_signature_and_valid_params(nb::handle target) {
    nb::object inspect = import("inspect");
    nb::object parameters;
    bool exclude_self;
    if (nb::isinstance<nb::type_object>(target)) {
        // Looked up on the class, `__init__` is a plain function whose signature still shows
        // `self`, so that name has to be excluded below.
        parameters = inspect.attr(names::signature)(target.attr(names::init)).attr(names::parameters);
        exclude_self = true;
    } else {
        parameters = inspect.attr(names::signature)(target).attr(names::parameters);
        // A plain function that happens to have a parameter called `self` keeps it, as only
        // classes and bound methods exclude the name.
        exclude_self = truthy(inspect.attr(names::ismethod)(target));
    }
    nb::list signature = to_list(parameters.attr(names::values)());
    nb::set valid;
    // The returned list keeps every parameter, `self` included; only the set is narrowed. Names of
    // variadic parameters stay in the set, and `get_required_params` sorts them out.
    for (nb::handle p : signature) {
        nb::object name = p.attr(names::name);
        if (exclude_self && equal(name, names::self)) continue;
        valid.add(name);
    }
    return nb::make_tuple(signature, valid);
}

nb::object get_required_params(nb::handle signature, nb::handle valid_params) {
    nb::object param_cls = import_attr("inspect", "Parameter");
    nb::object empty = param_cls.attr(names::empty);
    nb::object var_pos = param_cls.attr(names::VAR_POSITIONAL), var_kw = param_cls.attr(names::VAR_KEYWORD);
    nb::set required;
    for (nb::handle p : signature) {
        nb::object name = p.attr(names::name);
        // Drops `self`, which the signature list still carries.
        if (!contains(valid_params, name)) continue;
        // An identity test against inspect's marker, so a default of None counts as a default and
        // no default's own equality method is run.
        if (!p.attr(names::default_).is(empty)) continue;
        nb::object kind = p.attr(names::kind);
        // `*args` and `**kwargs` have no default either, and would otherwise be demanded from the
        // caller.
        if (equal(kind, var_pos) || equal(kind, var_kw)) continue;
        required.add(name);
    }
    return required;
}

// For a target f(a, b=2), {"a": 1, "c": 3} gives {"a": 1}: `b` may be absent and `c` is dropped
// without an error. An empty mapping raises a ValueError naming `a`.
nb::dict filter_kwargs_by_signature(nb::handle target, nb::handle kwargs) {
    nb::object sig_valid = this_module.attr(names::get_signature_and_valid_params)(target);
    nb::object signature = item(sig_valid, 0), valid = item(sig_valid, 1);
    nb::object required = this_module.attr(names::get_required_params)(signature, valid);
    nb::list keys = nb::borrow<nb::mapping>(kwargs).keys();
    nb::set provided(keys);
    // Python set difference; extra keys in `provided` have no effect on it.
    nb::object missing = required - provided;
    if (length(missing) > 0)
        raise(PyExc_ValueError, cat("Missing required parameters: ", plain_text(missing), ". Required parameters: ",
                                    plain_text(required), ", Provided: ", plain_text(provided)));
    nb::dict out;
    for (nb::handle key : keys) {
        // Keys are matched against declared names only, so a target with `**extra` does not
        // receive undeclared keys: f(a, **extra) with {"a": 1, "z": 2} still gets {"a": 1}.
        if (!contains(valid, key)) continue;
        out[key] = subscript(kwargs, key);
    }
    return out;
}

}  // namespace
}  // namespace vt::indexer

namespace {

void init(nb::module_ &m) {
    using namespace vt::indexer;
    using nb::arg;
    m.doc() = "Shared utility functions for indexer submodules.";
    m.attr("Any") = vt::import_attr("typing", "Any");
    m.attr("inspect") = vt::import("inspect");
    m.def("dict_to_hashable", &dict_to_hashable,
          nb::sig("def dict_to_hashable(dict_obj: typing.Any) -> typing.Hashable"), arg("dict_obj").none(),
          "A hashable, order-independent form of a settings mapping: mappings become frozen sets of\n"
          "(key, value) pairs (keys sorted while converting), lists become tuples, recursively.");
    m.def("hashable_to_dict", &hashable_to_dict, nb::sig("def hashable_to_dict(hashable: typing.Any) -> typing.Any"),
          arg("hashable").none(),
          "The inverse of `dict_to_hashable`: frozen sets of pairs become mappings, tuples lists.");
    m.def("filter_kwargs_by_signature", &filter_kwargs_by_signature,
          nb::sig("def filter_kwargs_by_signature(target: typing.Callable[..., typing.Any] | type, kwargs: dict[str, "
                  "typing.Any]) -> dict[str, typing.Any]"),
          arg("target"), arg("kwargs"),
          "The entries of `kwargs` whose keys are parameters of `target` (a class's constructor or a\n"
          "callable), after checking that every parameter without a default is given.");
    // This helper and the three below must stay bound, since the public functions find them by
    // these names at call time.
    m.def("_get_signature_and_valid_params", &get_signature_and_valid_params, arg("target"),
          "(declared parameters, names that may be passed) of a class's constructor or a callable.");
    m.def("_get_required_params", &get_required_params, arg("signature"), arg("valid_params"),
          "The valid names whose parameter has no default and is not variadic.");
    m.def("_freeze", &freeze, arg("obj").none(), "One step of `dict_to_hashable`.");
    m.def("_thaw", &thaw, arg("obj").none(), "One step of `hashable_to_dict`.");
}

}  // namespace

VT_MODULE("vorn_tavrine.indexer.utils", init);

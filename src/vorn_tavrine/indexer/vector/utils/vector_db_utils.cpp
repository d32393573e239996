// Utility functions for vector database indexer operations: building a data
// store with its vector and full-text capabilities from validated settings,
// and removing credentials from embedding settings before they are stored.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::vector::utils {
namespace {

// Turns settings into a ready data store and strips secrets from embedding settings.
// create_datastore_instance merges the embedding invoker into a copy of the settings, has the
// validator reject unknown keys, then calls the constructor, with_vector and with_fulltext, each
// with the settings filtered for its signature. The validator and the filter are fetched from the
// Python module by name, so init must have bound them first. Redaction is a separate recursive
// path that takes no part in building the store.
constexpr const char *kModule = "vorn_tavrine.indexer.vector.utils.vector_db_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name Parameter{"Parameter"}, VAR_KEYWORD{"VAR_KEYWORD"}, signature{"signature"}, parameters{"parameters"},
    values{"values"}, kind{"kind"}, name{"name"}, self{"self"}, analyze_signature{"_analyze_signature"},
    init{"__init__"}, with_vector{"with_vector"}, with_fulltext{"with_fulltext"}, name_{"__name__"}, logger{"logger"},
    debug{"debug"}, em_invoker{"em_invoker"}, validate_datastore_kwargs{"_validate_datastore_kwargs"},
    filter_kwargs_by_signature{"filter_kwargs_by_signature"};
}  // namespace names

// Keys that hold secrets in embedding-invoker settings, compared without case.
constexpr const char *kCredentialKeys[] = {
    "credentials",
    "api_key",
    "apikey",
    "password",
    "passwd",
    "secret",
    "secret_key",
    "access_key",
    "access_token",
    "secret_access_key",
    "client_secret",
    "auth_token",
    "token",
    "authorization",
    "aws_secret_access_key",
    "aws_session_token",
    "session_token",
};

// Matches whole keys after lowercasing: `API_KEY` is a credential key, while `max_tokens` is not,
// since `token` is not searched for inside it. Keys that are not strings never match.
bool is_credential_key(nb::handle key) {
    if (!is_str(key)) return false;
    std::string text = to_utf8(key);
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *k : kCredentialKeys)
        if (text == k) return true;
    return false;
}

// A copy without credential keys at any depth of mappings and lists; other
// values are shared.
nb::object without_credentials(nb::handle value) {
    // Each nesting level takes a guard, so settings that contain themselves or nest too deeply end
    // in an error instead of exhausting the stack.
    RecursionGuard guard(" while removing credentials");
    if (is_mapping(value)) {
        nb::dict out;
        for (nb::handle pair : nb::borrow<nb::mapping>(value).items()) {
            nb::object key = item(pair, 0);
            // The key is dropped before its value is visited, so everything nested under it goes
            // too: `{"credentials": {"user": "u"}, "config": {"API_KEY": "k", "dims": 8}}` becomes
            // `{"config": {"dims": 8}}`.
            if (is_credential_key(key)) continue;
            out[key] = without_credentials(item(pair, 1));
        }
        return out;
    }
    if (is_list(value) || is_tuple(value)) {
        // Tuple items are gathered in a list first because a tuple cannot grow, then converted
        // back so the copy keeps the tuple type.
        nb::list out;
        for (nb::handle v : nb::iter(value)) out.append(without_credentials(v));
        if (is_tuple(value)) return nb::tuple(out);
        return out;
    }
    return nb::borrow(value);
}

nb::object redact_em_invoker_kwargs(nb::handle em_invoker_kwargs) { return without_credentials(em_invoker_kwargs); }

// Gives a pair: whether the callable takes **kwargs, and the set of its parameter names without
// `self`. For `def f(self, index, **kwargs)` it is `(True, {"index", "kwargs"})`. The catch-all's
// own name is in the set too, but validate_datastore_kwargs does not read the set when the flag is
// true.
nb::tuple analyze_signature(nb::handle method) {
    nb::object inspect = import("inspect");
    nb::object var_keyword = inspect.attr(names::Parameter).attr(names::VAR_KEYWORD);
    nb::object parameters = inspect.attr(names::signature)(method).attr(names::parameters);
    bool accepts_var_keyword = false;
    nb::set valid;
    for (nb::handle p : nb::iter(parameters.attr(names::values)())) {
        if (equal(p.attr(names::kind), var_keyword)) accepts_var_keyword = true;
        nb::object name = p.attr(names::name);
        if (equal(name, names::self)) continue;
        valid.add(name);
    }
    return nb::make_tuple(nb::bool_(accepts_var_keyword), valid);
}

// Compares the setting names with the parameters of the constructor and with_vector taken
// together. If those declare `index`, `em_invoker` and `dims`, the settings `index`, `dims`,
// `colour` and `em_invoker` raise a ValueError naming `colour`. with_fulltext is not consulted, so
// a key that only it declares is rejected unless one of the two accepts **kwargs.
void validate_datastore_kwargs(nb::handle data_store_class, nb::handle db_config) {
    nb::object analyze = this_module.attr(names::analyze_signature);
    nb::object ctor = analyze(data_store_class.attr(names::init));
    nb::object with_vector = attr_if_present(data_store_class, names::with_vector.ptr());
    nb::object class_name_text = data_store_class.attr(names::name_);
    if (!with_vector.is_valid())
        raise(PyExc_ValueError, cat(plain_text(class_name_text), " must have a 'with_vector' method"));
    nb::object vec = analyze(with_vector);
    // One catch-all is enough to end the check: that callable takes any name, so no key can be
    // called extra.
    if (truthy(item(ctor, 0)) || truthy(item(vec, 0))) {
        this_module.attr(names::logger)
            .attr(names::debug)("Data store class %s or with_vector() method accepts **kwargs", class_name_text);
        return;
    }
    nb::object allowed = item(ctor, 1) | item(vec, 1);
    nb::set keys(nb::borrow<nb::mapping>(db_config).keys());
    nb::object extra = keys - allowed;
    if (length(extra) > 0)
        raise(PyExc_ValueError,
              cat("Invalid parameters for ", plain_text(class_name_text), " or with_vector(): ", plain_text(extra),
                  ". Valid parameters for datastore class: ", plain_text(item(ctor, 1)),
                  ". Valid parameters for with_vector(): ", plain_text(item(vec, 1))));
}

nb::object create_datastore_instance(nb::handle em_invoker, nb::handle db_config, nb::handle data_store_class) {
    // A fresh dict keeps the caller's db_config unchanged. em_invoker is set after the update, so
    // it replaces an entry of that name, and before validation, so the constructor or with_vector
    // has to declare it or take **kwargs.
    nb::dict settings;
    settings.update(db_config);
    settings[names::em_invoker.handle()] = em_invoker;
    this_module.attr(names::validate_datastore_kwargs)(data_store_class, settings);
    nb::object filter = this_module.attr(names::filter_kwargs_by_signature);
    nb::object store = call_kw(data_store_class, filter(data_store_class, settings));
    // The two capability calls are made for their effect on the store; their return values are
    // dropped and the same store is returned.
    nb::object with_vector = store.attr(names::with_vector);
    call_kw(with_vector, filter(with_vector, settings));
    nb::object with_fulltext = store.attr(names::with_fulltext);
    call_kw(with_fulltext, filter(with_fulltext, settings));
    return store;
}

void init(nb::module_ &m) {
    using nb::arg;
    m.doc() = "Utility functions for vector database indexer operations.";
    vt::bind_names(m, "vorn_tavrine.indexer.utils", {"filter_kwargs_by_signature"});
    vt::log::bind_logger_manager(m);
    m.attr("logger") = vt::log::get_logger(m, kModule);
    m.def("redact_em_invoker_kwargs", &redact_em_invoker_kwargs,
          nb::sig("def redact_em_invoker_kwargs(em_invoker_kwargs: dict[str, typing.Any]) -> dict[str, typing.Any]"),
          arg("em_invoker_kwargs"),
          "A copy of the embedding-invoker settings without credentials, at any depth (`credentials`,\n"
          "and keys such as `api_key`, `password` or `token` inside `config`); the argument is unchanged.");
    m.def("create_datastore_instance", &create_datastore_instance,
          nb::sig("def create_datastore_instance(em_invoker: typing.Any, db_config: dict[str, typing.Any], "
                  "data_store_class: type) -> typing.Any"),
          arg("em_invoker"), arg("db_config"), arg("data_store_class"),
          "Builds the data store from `db_config` (checked against the constructor and `with_vector`),\n"
          "attaches its vector and full-text capabilities and gives it; `em_invoker` reaches whichever\n"
          "of the three declares it.");
    // These two are registered because the code above calls them through the module, not as C++
    // functions.
    m.def("_validate_datastore_kwargs", &validate_datastore_kwargs, arg("data_store_class"), arg("db_config"));
    m.def("_analyze_signature", &analyze_signature, arg("method"));
}

}  // namespace
}  // namespace vt::indexer::vector::utils

VT_MODULE("vorn_tavrine.indexer.vector.utils.vector_db_utils", vt::indexer::vector::utils::init);

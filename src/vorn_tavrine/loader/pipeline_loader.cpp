// `PipelineLoader`: runs loaders one after another over one source, each
// handed the previous one's elements, and keeps the final element list in an
// optional hybrid-cache store. The cache key is built from the source, a
// rendering of every loader's attributes and the call's named options; each
// cache operation runs on an event loop of its own.
#include <string>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"

namespace vt::loader {
namespace {

// Puts an optional cache around a chain of loaders that pass one element list along. `load` asks
// the instance for a key prefix, lets `generate_cache_key` join it with the source, and tries the
// store; on a miss it threads the list through `loaders` and stores the result. The prefix comes
// from `KeyRenderer`, which walks the loaders' attributes recursively and shares one set of object
// ids per loader. Its three steps are also methods of the Python class, so a subclass can replace
// them; `init` hands the finished class to the `Step` objects that tell an override from the
// class's own method.
constexpr const char *kModule = "vorn_tavrine.loader.pipeline_loader";
const ModuleHandle this_module{kModule};

// Descriptive texts that carry an address or a default object description.
constexpr const char *kAddressPattern = "0x[0-9a-fA-F]+|<[^>]{0,100}object[^>]{0,100}>|<[^>]{0,100}at[^>]{0,100}>";

// The pattern is searched for anywhere in the text, so "<Foo object at 0x7f10>" matches, and so
// does a text that merely contains 0x1F. Such a text can differ from run to run, which would give
// the same configuration a new key each time.
bool has_address(std::string_view text) {
    static const re::Pattern *pattern = new re::Pattern(kAddressPattern);  // compiled once, kept for the process
    return pattern->search(text).has_value();
}

// The rendering steps, run directly while they are the class's own.
const Step loader_identifier_step{"_get_loader_identifier"};
const Step value_identifier_step{"_get_stable_value_identifier"};
const Step object_attributes_step{"_get_object_stable_attributes"};

// Sorting makes the rendered text independent of insertion order. Keys that cannot be compared
// with each other, such as a number and a text, make the sort fail, and the Python error goes to
// the caller.
nb::list sorted_keys(nb::handle mapping) {
    nb::object keys = nb::steal(PyMapping_Keys(mapping.ptr()));
    if (!keys) throw nb::python_error();
    nb::list list = to_list(keys);
    if (PyList_Sort(list.ptr()) < 0) throw nb::python_error();
    return list;
}

// The attribute table of an object (`vars(obj)`), or an invalid handle when
// it has none.
nb::object attribute_table(nb::handle obj) {
    PyObject *table = PyObject_GetAttrString(obj.ptr(), "__dict__");
    if (!table) {
        // The failed lookup leaves a Python error set; it has to be cleared, since the caller
        // carries on with other Python calls as if nothing had happened.
        PyErr_Clear();
        return {};
    }
    return nb::steal(table);
}

// Renders loader configurations into the stable texts of the cache key,
// calling host overrides of the rendering steps where a subclass has them.
class KeyRenderer {
  public:
    // Whether a step is overridden is looked up once per renderer. The three flags then decide,
    // for nested values too, between a direct C++ call and a call through Python.
    explicit KeyRenderer(nb::handle self) : self_(self) {
        own_loader_ = loader_identifier_step.is_own(self);
        own_value_ = value_identifier_step.is_own(self);
        own_attrs_ = object_attributes_step.is_own(self);
    }

    // Each step comes in two forms: the dispatching one calls a host override
    // when the subclass has one, the `_impl` one is this class's own step
    // (what a host override reaches through `super()`).
    std::string loader_identifier(nb::handle loader) {
        if (!own_loader_) return to_utf8(loader_identifier_step.call(self_, loader));
        return loader_identifier_impl(loader);
    }

    std::string value_identifier(nb::handle value, nb::handle visited) {
        if (!own_value_) return to_utf8(value_identifier_step.call(self_, value, visited));
        return value_identifier_impl(value, visited);
    }

    std::string object_attributes(nb::handle obj, nb::handle visited) {
        if (!own_attrs_) return to_utf8(object_attributes_step.call(self_, obj, visited));
        return object_attributes_impl(obj, visited);
    }

    // `vars` raises for a loader without an attribute table, and nothing in this step catches
    // that, unlike the errors of nested objects in `object_attributes_impl`.
    std::string loader_identifier_impl(nb::handle loader) {
        nb::object table = builtin("vars")(loader);
        nb::dict attrs = nb::steal<nb::dict>(PyDict_New());
        // Works on a copy, because the next step deletes an entry and `vars` gives the loader's
        // live attribute table.
        if (PyDict_Update(attrs.ptr(), table.ptr()) < 0) throw nb::python_error();
        // A loader without a `logger` attribute makes the deletion fail; that error is dropped.
        if (PyDict_DelItemString(attrs.ptr(), "logger") < 0) PyErr_Clear();
        // One set serves all attributes of this loader. Ids are added and not taken out again, so
        // an object that two attributes share is rendered in full once and as a
        // `<circular_ref:...>` mark the second time.
        nb::set visited;
        nb::dict rendered;
        for (auto [name, value] : attrs) rendered[name] = str(value_identifier(value, visited));
        // A Python dict keeps insertion order, so refilling it by sorted name makes its text the
        // same whatever order the loader assigned its attributes in.
        nb::dict ordered;
        for (nb::handle name : sorted_keys(rendered)) ordered[name] = rendered[name];
        return quoted(ordered);
    }

    std::string value_identifier_impl(nb::handle value, nb::handle visited) {
        // `visited` stops cycles, but not a long chain of distinct objects nested in each other;
        // the guard is there for that depth.
        RecursionGuard nesting(" while rendering a cache key");

        PyObject *v = value.ptr();
        nb::object id = ident(value);
        // The call answers 1, 0 or -1 for an error, so the error has to be told apart before the
        // result is used as a truth value.
        int seen = PySet_Contains(visited.ptr(), id.ptr());
        if (seen < 0) throw nb::python_error();
        if (seen) return cat("<circular_ref:", to_utf8(class_name(value)), ">");

        // Tuples count as lists from here on, so (1, 2) and [1, 2] both render as "[1,2]".
        const bool is_list = PyList_Check(v) || PyTuple_Check(v);
        const bool is_dict = PyDict_Check(v);
        // The id is recorded before the children are rendered; a list that contains itself then
        // gives "[<circular_ref:list>]" instead of recursing without end. None, plain numbers and
        // plain texts have no `__dict__` and are not recorded, so they may repeat freely.
        if (is_list || is_dict || PyObject_HasAttrString(v, "__dict__"))
            if (PySet_Add(visited.ptr(), id.ptr()) < 0) throw nb::python_error();

        // Bools are taken here, ahead of the test for derived numbers: a bool is an int to Python,
        // and the int rendering below would turn True into "1".
        if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v)) return plain_text(value);
        // A number of a derived class (an enumeration member whose value is a
        // number, say) renders as the number itself.
        if (PyLong_Check(v) || PyFloat_Check(v)) {
            // Calls the base type's own repr function, which goes past a `__repr__` that the
            // derived class defines: an `IntEnum` member of value 3 gives "3", not its member
            // text.
            PyObject *text = (PyLong_Check(v) ? PyLong_Type.tp_repr : PyFloat_Type.tp_repr)(v);
            if (!text) throw nb::python_error();
            return to_utf8(nb::steal(text));
        }
        if (PyUnicode_Check(v)) {
            if (PyUnicode_CheckExact(v)) return to_utf8(value);
            // An enumeration member whose value is a text renders as that text.
            if (PyObject_IsInstance(v, import_attr("enum", "Enum").ptr()) == 1)
                return plain_text(value.attr("_value_"));
            return plain_text(value);
        }
        if (is_list) {
            std::string out = "[";
            // For a list or tuple this is the object itself with a new reference, not a copy; the
            // items read from it in the loop are borrowed.
            nb::object items = nb::steal(PySequence_Fast(v, "not a sequence"));
            if (!items) throw nb::python_error();
            Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
            // Items go through the dispatching form, so a subclass's override sees nested values
            // as well. List order is kept, since it is part of the value.
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i) out += ',';
                out += value_identifier(PySequence_Fast_GET_ITEM(items.ptr(), i), visited);
            }
            out += ']';
            return out;
        }
        if (is_dict) {
            std::string out = "{";
            bool first = true;
            // Example: {"b": 1, "a": [2, 3]} gives "{a:[2,3],b:1}". Values are rendered
            // recursively, while keys are written as their plain text.
            for (nb::handle key : sorted_keys(value)) {
                if (!first) out += ',';
                first = false;
                out += plain_text(key);
                out += ':';
                out += value_identifier(subscript(value, key), visited);
            }
            out += '}';
            return out;
        }
        // Example: a `Splitter` whose attributes are `size` = 5 and `_state` gives
        // "Splitter(size=5)". When no attributes and no usable text come back, the class name
        // stands alone.
        std::string attrs = object_attributes(value, visited);
        if (attrs.empty()) return to_utf8(class_name(value));
        return cat(to_utf8(class_name(value)), "(", attrs, ")");
    }

    // An ordinary error while an object is rendered gives an empty text, so the object still takes
    // part in the key by its class name. Errors that `is_ordinary_error` does not accept go on to
    // the caller.
    std::string object_attributes_impl(nb::handle obj, nb::handle visited) {
        try {
            return object_attributes_unguarded(obj, visited);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            return {};
        }
    }

  private:
    std::string object_attributes_unguarded(nb::handle obj, nb::handle visited) {
        nb::object table = attribute_table(obj);
        if (!table.is_valid()) return {};
        // The pairs are collected in a list up front, so attributes that appear while values are
        // being rendered do not disturb the loop.
        nb::object items = nb::steal(PyMapping_Items(table.ptr()));
        if (!items) throw nb::python_error();
        nb::dict rendered;
        for (nb::handle item : items) {
            // A `__dict__` may be any mapping; its items are unpacked as pairs.
            nb::object name = vt::item(item, 0);
            // Private names and `logger` are left out here, whereas `loader_identifier_impl` drops
            // only `logger` from the loader itself. A name that is not a text has no `startswith`;
            // the error then empties the whole object's rendering.
            nb::object starts = name.attr("startswith")("_");
            if (truthy(starts) || name.equal(nb::str("logger"))) continue;
            rendered[name] = str(value_identifier(vt::item(item, 1), visited));
        }
        // With at least one attribute left, the object's own text is not looked at: the sorted
        // name=value pairs are the result.
        if (nb::len(rendered) > 0) {
            std::string out;
            bool first = true;
            for (nb::handle name : sorted_keys(rendered)) {
                if (!first) out += ',';
                first = false;
                out += plain_text(name);
                out += '=';
                out += to_utf8(rendered[name]);
            }
            return out;
        }
        // Without attributes to show, the object's own text is used, unless it looks like a
        // default description: "<Foo object at 0x7f10>" is dropped and leaves just the class name.
        std::string text = plain_text(obj);
        if (has_address(text)) return {};
        return text;
    }

    // A borrowed handle: the renderer holds no reference, so it must not outlive the call that was
    // given the instance.
    nb::handle self_;
    bool own_loader_ = true, own_value_ = true, own_attrs_ = true;
};

// Loaders appear in running order, since another order can give another result. Two loaders give
// "First:...", then "_Second:...", then "_" and the options; with no loaders the prefix is "_" and
// the options.
std::string key_prefix(nb::handle self, nb::handle kwargs) {
    KeyRenderer renderer(self);
    std::string out;
    bool first = true;
    for (nb::handle loader : self.attr("loaders")) {
        if (!first) out += '_';
        first = false;
        out += to_utf8(class_name(loader));
        out += ':';
        out += renderer.loader_identifier(loader);
    }
    nb::dict options;
    // Sorted by name, so that a call with a=1, b=2 and one with b=2, a=1 come to the same prefix.
    for (nb::handle name : sorted_keys(kwargs)) options[name] = kwargs[name];
    out += '_';
    out += quoted(options);
    return out;
}

// Runs one coroutine of the cache store to completion on a new event loop
// that is closed afterwards.
nb::object run_on_own_loop(nb::handle module, nb::object coroutine) {
    // The outer block also covers the creation of the loop: the coroutine already exists by then
    // and has to be closed even if no loop could be made.
    try {
        nb::object loop = module.attr("asyncio").attr("new_event_loop")();
        // The loop is closed on success and on failure alike; after a failure the error moves on
        // to the outer handler.
        try {
            nb::object result = loop.attr("run_until_complete")(coroutine);
            loop.attr("close")();
            return result;
        } catch (nb::python_error &) {
            loop.attr("close")();
            throw;
        }
    } catch (nb::python_error &) {
        // A coroutine that never ran (another loop runs in this thread) is
        // closed so that it is not reported as never awaited.
        if (PyCoro_CheckExact(coroutine.ptr())) {
            PyObject *r = PyObject_CallMethod(coroutine.ptr(), "close", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
        }
        throw;
    }
}

nb::object call_loader(nb::handle loader, nb::handle source, nb::handle elements, nb::handle kwargs) {
    nb::object load = loader.attr("load");
    // Has to come before the options are merged: the update below would otherwise silently replace
    // the source or the element list with the caller's option of that name.
    for (const char *own : {"source", "loaded_elements"}) {
        if (has_key(kwargs, own)) {
            nb::object qualname = nb::getattr(load, "__qualname__", nb::str("load"));
            raise(PyExc_TypeError,
                  cat(plain_text(qualname), "() got multiple values for keyword argument '", own, "'"));
        }
    }
    // A new dict for each loader leaves the caller's options untouched. Source and elements go as
    // keywords, so a loader's `load` must accept parameters of exactly these names.
    nb::dict options;
    options["source"] = source;
    options["loaded_elements"] = elements;
    if (PyDict_Update(options.ptr(), kwargs.ptr()) < 0) throw nb::python_error();
    return call_kw(load, options);
}

nb::object load(nb::handle self, nb::handle source, nb::kwargs kwargs) {
    nb::handle module = this_module.get();
    nb::object cache = self.attr("cache_data_store");
    const bool caching = !cache.is_none();
    nb::object logger = self.attr("logger");
    nb::object cache_key = nb::none();
    std::string source_text;

    if (caching) {
        // Asked through the instance, so an override of the prefix method is used. Prefix and key
        // are made outside the `try` block: an error in rendering ends the load and is not taken
        // for a cache miss.
        nb::object prefix = call_kw(self.attr("_get_pipeline_loader_cache_key_prefix"), kwargs);
        log::debug(logger, "Generating cache key from pipeline loader configuration");
        cache_key = module.attr("generate_cache_key")(source, prefix);
        source_text = plain_text(source);
        try {
            nb::object cached = run_on_own_loop(module, cache.attr("retrieve")(cache_key));
            // An empty cached list counts as a miss, so a source that yields no elements runs
            // through the loaders on each call.
            if (truthy(cached)) {
                log::info(logger, cat("Cache found for ", source_text, " with cache key: ", plain_text(cache_key)));
                return cached;
            }
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            std::string message = error_text(e);
            log::info(logger, cat("Failed to retrieve cache for ", source_text,
                                  " with cache key: ", plain_text(cache_key), " due to ", message));
        }
    }

    // The first loader gets this new empty list, and each later one gets what its predecessor
    // returned. If a loader raises, the error leaves `load` before the store step, so no partial
    // list is cached.
    nb::object elements = nb::list();
    nb::object loaders = self.attr("loaders");
    for (nb::handle loader : loaders) elements = call_loader(loader, source, elements, kwargs);

    // The key is tested again because an empty or None key must not be stored under, even though
    // the lookup was tried with it.
    if (caching && truthy(cache_key)) {
        log::info(logger, cat("Storing cache for ", source_text, " with cache key: ", plain_text(cache_key)));
        try {
            nb::object ttl = get_item(kwargs, "ttl");
            // What the store returns is ignored. After an ordinary failure `elements` is still
            // returned below, so the caller gets the loaded result either way.
            run_on_own_loop(module, cache.attr("store")(cache_key, elements, ttl));
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            std::string message = error_text(e);
            log::info(logger, cat("Failed to store cache for ", source_text, " with cache key: ", plain_text(cache_key),
                                  " due to ", message));
        }
    }
    return elements;
}

}  // namespace
}  // namespace vt::loader

namespace {

using namespace vt::loader;

void init(nb::module_ &m) {
    // `asyncio` and `generate_cache_key` become module attributes, and the code above looks them
    // up there at call time, so rebinding one on the module takes effect from the next call.
    m.attr("asyncio") = vt::import("asyncio");
    m.attr("BaseHybridCache") = vt::import_attr("vorn_datastore.cache.hybrid_cache.hybrid_cache", "BaseHybridCache");
    m.attr("generate_cache_key") = vt::import_attr("vorn_datastore.cache.hybrid_cache.utils", "generate_cache_key");
    vt::log::bind_logger_manager(m);

    nb::object cls =
        vt::ClassBuilder(m, "PipelineLoader")
            .doc("Runs loaders in order over one source, optionally caching the final element list.")
            .def(
                "__init__",
                [](nb::handle self, nb::handle cache_data_store) {
                    // These are ordinary Python attributes that `load` reads anew each time, so a
                    // list or store assigned later is used by the next call.
                    nb::setattr(self, "loaders", nb::list());
                    nb::setattr(self, "cache_data_store", cache_data_store);
                    nb::setattr(self, "logger", vt::log::logger_for_instance(this_module.get(), self));
                },
                nb::sig("def __init__(self, cache_data_store: BaseHybridCache | None = None) -> None"),
                nb::arg("cache_data_store").none() = nb::none(),
                "Starts with no loaders; `cache_data_store`, when given, caches the final element list by source\n"
                "and configuration.")
            .def(
                "add_loader", [](nb::handle self, nb::handle loader) { self.attr("loaders").attr("append")(loader); },
                nb::sig("def add_loader(self, loader: vorn_tavrine.loader.base_loader.BaseLoader) -> None"),
                nb::arg("loader").none(), "Appends `loader` to `loaders`; it runs after the loaders added before it.")
            .def("load", &load,
                 nb::sig("def load(self, source: str, **kwargs: typing.Any) -> list[dict[str, typing.Any]]"),
                 nb::arg("source").none(), nb::arg("kwargs"),
                 "Runs every loader in order, each with `source`, the previous loader's result as\n"
                 "`loaded_elements` and the call's options, and returns the last result ([] without loaders).\n\n"
                 "With a cache store, the key is made from the source and from the loaders' and options'\n"
                 "identifiers; a stored non-empty result is returned without running the loaders, and a new result\n"
                 "is stored. A failed cache read counts as a miss and a failed write is dropped (both logged).\n\n"
                 "Options (keyword arguments): all are passed to every loader and enter the cache key;\n"
                 "  ttl (default None): the time to live handed to the cache store with a new result.")
            .def(
                "_get_pipeline_loader_cache_key_prefix",
                [](nb::handle self, nb::kwargs kwargs) { return vt::str(key_prefix(self, kwargs)); },
                nb::sig("def _get_pipeline_loader_cache_key_prefix(self, **kwargs: typing.Any) -> str"),
                nb::arg("kwargs"),
                "The cache key prefix: the loaders' identifiers and the options' values, rendered stably.")
            .def(
                "_get_loader_identifier",
                [](nb::handle self, nb::handle loader) {
                    // Must call the `_impl` form: an override that calls `super()` arrives here,
                    // and the dispatching form would send it straight back to the override,
                    // without end.
                    return vt::str(KeyRenderer(self).loader_identifier_impl(loader));
                },
                nb::sig("def _get_loader_identifier(self, loader: typing.Any) -> str"), nb::arg("loader"),
                "One loader's identifier in the cache key: its class and its attributes.")
            .def(
                "_get_stable_value_identifier",
                [](nb::handle self, nb::handle value, nb::handle visited) {
                    // `visited` is the caller's own set and grows in place, so an override has to
                    // pass on the set it was given for cycles to be noticed.
                    return vt::str(KeyRenderer(self).value_identifier_impl(value, visited));
                },
                nb::sig("def _get_stable_value_identifier(self, value: typing.Any, visited: set[int]) -> str"),
                nb::arg("value").none(), nb::arg("visited"),
                "A value rendered for the cache key, the same across runs (no addresses); `visited` holds the ids\n"
                "of the objects being rendered, to cut cycles.")
            .def(
                "_get_object_stable_attributes",
                [](nb::handle self, nb::handle obj, nb::handle visited) {
                    return vt::str(KeyRenderer(self).object_attributes_impl(obj, visited));
                },
                nb::sig("def _get_object_stable_attributes(self, obj: typing.Any, visited: set[int]) -> str"),
                nb::arg("obj").none(), nb::arg("visited"), "An object's attributes rendered for the cache key.")
            .build();
    // The steps need the finished class to compare instances with, so this comes after `build()`.
    loader_identifier_step.remember(cls);
    value_identifier_step.remember(cls);
    object_attributes_step.remember(cls);
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.pipeline_loader", init);

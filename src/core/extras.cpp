#include "core/extras.hpp"

#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/py.hpp"

namespace vt {
namespace {

// The optional extras (pyproject.toml's optional dependencies, `all` and
// `test` aside) and the import names of the libraries each brings beyond the
// base install. An error for a library with no family need names the first
// extra listed with it, so the narrowest extras come first.
struct Extra {
    const char *name;
    std::initializer_list<const char *> libraries;
};
const Extra kExtras[] = {
    {"html-svg", {"cairosvg"}},
    {"pii", {"langdetect"}},
    {"clamav", {"clamd"}},
    {"unoserver", {"unoserver"}},
    {"pdf-tables", {"pdfminer", "pdfplumber", "tabula", "jpype"}},
    {"cloud", {"azure", "azure.ai", "azure.core", "adobe"}},
    {"graph", {"neo4j", "llama_index", "lightrag", "google.genai"}},
    {"image", {"magic"}},
    {"audio", {"pymediainfo"}},
    {"video", {"gi", "scipy", "soundfile", "magic", "pymediainfo"}},
    {"media", {"gi", "scipy", "soundfile", "magic", "pymediainfo"}},
    {"search", {"elasticsearch", "opensearchpy", "httpx"}},
    {"stores", {"chromadb", "redis", "tqdm", "elasticsearch", "opensearchpy", "httpx"}},
    {"browser", {"playwright", "scrapy_playwright"}},
    {"crawl",
     {"scrapy", "parsel", "w3lib", "twisted", "billiard", "scrapy_zyte_api", "firecrawl", "html_to_markdown",
      "tenacity", "magic", "httpx", "playwright", "scrapy_playwright"}},
    {"input-gate", {"clamd", "unoserver", "pymediainfo"}},
};

// The extra of each family of modules: a module path and everything below
// it (the longest path that covers a module wins). Modules of no family are
// the base road.
const std::pair<const char *, const char *> kFamilies[] = {
    {"vorn_tavrine.converter", "unoserver"},
    {"vorn_tavrine.data_generator.image_data_generator", "image"},
    {"vorn_tavrine.data_generator.pii_data_generator", "pii"},
    {"vorn_tavrine.downloader", "crawl"},
    {"vorn_tavrine.downloader.html.playwright_downloader", "browser"},
    {"vorn_tavrine.indexer.fulltext", "search"},
    {"vorn_tavrine.indexer.graph", "graph"},
    {"vorn_tavrine.indexer.vector", "stores"},
    {"vorn_tavrine.loader.audio", "audio"},
    {"vorn_tavrine.loader.html", "crawl"},
    {"vorn_tavrine.loader.image", "image"},
    {"vorn_tavrine.loader.pdf.adobe_pdf_extract_loader", "cloud"},
    {"vorn_tavrine.loader.pdf.azure_ai_document_intelligence_loader", "cloud"},
    {"vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader", "cloud"},
    {"vorn_tavrine.loader.pdf.pdf_miner_loader", "pdf-tables"},
    {"vorn_tavrine.loader.pdf.pdf_miner_word_loader", "pdf-tables"},
    {"vorn_tavrine.loader.pdf.pdf_plumber_loader", "pdf-tables"},
    {"vorn_tavrine.loader.pdf.tabula_loader", "pdf-tables"},
    {"vorn_tavrine.loader.pdf.text_inject_pdf_plumber_loader", "pdf-tables"},
    {"vorn_tavrine.loader.video", "video"},
    {"vorn_tavrine.orv_router", "media"},
    {"vorn_tavrine.parser.image", "image"},
    {"vorn_tavrine.validator", "input-gate"},
    {"vorn_tavrine.virus_scanner", "clamav"},
};

bool covers(std::string_view path, std::string_view name) {
    return name.size() >= path.size() && name.compare(0, path.size(), path) == 0 &&
           (name.size() == path.size() || name[path.size()] == '.');
}

const char *family_extra(std::string_view module_name) {
    const char *extra = nullptr;
    size_t best = 0;
    for (const auto &[path, family] : kFamilies) {
        std::string_view p(path);
        if (p.size() > best && covers(p, module_name)) {
            extra = family;
            best = p.size();
        }
    }
    return extra;
}

// The library of `extra` that `import_name` names (the library itself or one
// of its modules), or nullptr.
const char *brought(const Extra &extra, std::string_view import_name) {
    for (const char *library : extra.libraries)
        if (covers(library, import_name)) return library;
    return nullptr;
}

// The extra for `import_name` and the library of it that the name is part of.
std::pair<const char *, const char *> find_extra(std::string_view import_name, std::string_view module_name) {
    if (const char *family = module_name.empty() ? nullptr : family_extra(module_name)) {
        for (const Extra &extra : kExtras)
            if (std::string_view(extra.name) == family)
                if (const char *library = brought(extra, import_name)) return {extra.name, library};
    }
    for (const Extra &extra : kExtras)
        if (const char *library = brought(extra, import_name)) return {extra.name, library};
    return {nullptr, nullptr};
}

// `ModuleNotFoundError(message, name=name)` with `extra` set, `cause` as its
// cause: the one form of every missing-extra error.
nb::object missing_extra_error(const std::string &message, const char *extra, nb::handle name, nb::handle cause) {
    nb::object error = nb::handle(PyExc_ModuleNotFoundError)(str(message), nb::arg("name") = name);
    nb::setattr(error, "extra", nb::str(extra));
    set_cause(error, cause);
    return error;
}

// ------------------------------------------------------- names on first use --

struct LazyName {
    std::string module;
    std::string attribute;      // empty: the module itself
    bool by_importlib = false;  // imported through `importlib.import_module` as it stands
};

// Per module path, the names it binds on first use.
std::unordered_map<std::string, std::unordered_map<std::string, LazyName>> &lazy_names() {
    static std::unordered_map<std::string, std::unordered_map<std::string, LazyName>> all;
    return all;
}

// A subclass of the module type whose `__getattr__` imports the names bound
// on first use; a module with such names is switched to it.
PyObject *lazy_module_type = nullptr;

nb::object resolve_lazy_name(nb::handle module, nb::handle name) {
    std::string module_name = to_utf8(module.attr("__name__"));
    std::string key = to_utf8(name);
    auto names = lazy_names().find(module_name);
    const LazyName *entry = nullptr;
    if (names != lazy_names().end()) {
        auto it = names->second.find(key);
        if (it != names->second.end()) entry = &it->second;
    }
    if (!entry)
        raise(PyExc_AttributeError, cat("module ", quoted(str(module_name)), " has no attribute ", quoted(name)));
    nb::object value;
    try {
        value = entry->by_importlib ? nb::object(import_attr("importlib", "import_module")(str(entry->module)))
                                    : import(entry->module.c_str());
        if (!entry->attribute.empty()) value = value.attr(entry->attribute.c_str());
    } catch (nb::python_error &e) {
        e.restore();
        name_missing_extra(module_name);
        throw nb::python_error();
    }
    nb::setattr(module, name, value);
    return value;
}

void mark_lazy(nb::handle target) {
    if (Py_TYPE(target.ptr()) == &PyModule_Type) nb::setattr(target, "__class__", nb::handle(lazy_module_type));
}

void add_lazy(nb::handle target, const char *name, const char *module, const char *attribute,
              bool by_importlib = false) {
    mark_lazy(target);
    lazy_names()[to_utf8(target.attr("__name__"))][name] = LazyName{module, attribute, by_importlib};
}

bool mentions(std::string_view text, std::string_view name) {
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        bool starts = at == 0 || (!ident(text[at - 1]) && text[at - 1] != '.');
        size_t end = at + name.size();
        if (starts && (end == text.size() || !ident(text[end]))) return true;
    }
    return false;
}

}  // namespace

const char *extra_for(std::string_view import_name, std::string_view module_name) {
    return find_extra(import_name, module_name).first;
}

std::string extra_install_command(std::string_view extra) { return cat("pip install \"vorn-tavrine[", extra, "]\""); }

void name_missing_extra(std::string_view module_name) {
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return;
    nb::python_error error;  // takes the error
    nb::handle value = error.value();
    nb::object missing = nb::steal(PyObject_GetAttrString(value.ptr(), "name"));
    if (!missing.is_valid()) PyErr_Clear();
    std::pair<const char *, const char *> found{nullptr, nullptr};
    nb::object cause = nb::borrow(value);
    if (missing.is_valid() && PyUnicode_Check(missing.ptr())) {
        std::string name = to_utf8(missing);
        if (!nb::hasattr(value, "extra")) {
            found = find_extra(name, module_name);
        } else if (const char *family = family_extra(module_name)) {
            // Named by a module this one imports: a module further out names
            // its own family's extra when that brings the library too (the
            // one a host asked for), keeping the first error as the cause.
            found = find_extra(name, module_name);
            if (found.first &&
                (std::string_view(found.first) != family || str_equals(value.attr("extra"), found.first)))
                found = {nullptr, nullptr};
            if (found.first) cause = value.attr("__cause__");
        }
    }
    auto [extra, library] = found;
    if (!extra) {
        error.restore();
        return;
    }
    std::string needs = module_name.empty() ? cat(library, " is not installed")
                                            : cat(module_name, " needs ", library, ", which is not installed");
    nb::object named = missing_extra_error(
        cat(needs, "; it comes with the optional extra \"", extra, "\": ", extra_install_command(extra)), extra,
        missing, cause.is_none() ? nb::handle(value) : nb::handle(cause));
    PyErr_SetObject(PyExc_ModuleNotFoundError, named.ptr());
}

void raise_missing_extra(const std::string &message, const char *extra, nb::python_error &cause, nb::handle name) {
    raise_instance(missing_extra_error(message, extra, name, cause.value()));
}

bool is_missing_module(nb::python_error &error, std::string_view module) {
    if (!error.matches(PyExc_ModuleNotFoundError)) return false;
    nb::object missing = attr_if_present(error.value(), "name");
    if (!missing.is_valid() || !is_str(missing)) return false;
    const std::string name = to_utf8(missing);
    return covers(name, module);
}

nb::object import_for_extra(const char *module, const std::string &message, const char *extra) {
    try {
        return import(module);
    } catch (nb::python_error &e) {
        if (!is_missing_module(e, module)) throw;
        raise_missing_extra(message, extra, e);
    }
}

void bind_names_lazily(nb::handle target, const char *module, std::initializer_list<const char *> names) {
    for (const char *name : names) add_lazy(target, name, module, name);
}

void bind_module_lazily(nb::handle target, const char *name, const char *module) { add_lazy(target, name, module, ""); }

void bind_export_lazily(nb::handle target, const char *name, const char *module, const char *attribute) {
    add_lazy(target, name, module, attribute ? attribute : "", true);
}

nb::list module_dir(nb::handle module) {
    nb::object ns = module.attr("__dict__");
    nb::object own = item_if_present(ns, nb::str("__dir__"));
    nb::list names = own.is_valid() ? nb::list(own()) : nb::list(ns);
    auto add = [&](nb::handle key) {
        if (!contains(names, key)) names.append(key);
    };
    if (nb::object name = item_if_present(ns, nb::str("__name__")); name.is_valid() && is_str(name)) {
        auto lazy = lazy_names().find(to_utf8(name));
        if (lazy != lazy_names().end())
            for (const auto &[n, entry] : lazy->second) add(nb::str(n.c_str(), n.size()));
    }
    // What the module exports, also the names its own `__getattr__` makes.
    if (nb::object exported = item_if_present(ns, nb::str("__all__")); exported.is_valid() && is_list(exported))
        for (nb::handle n : exported)
            if (is_str(n)) add(n);
    names.sort();
    return names;
}

void resolve_lazy_names(nb::handle module, std::string_view text, nb::dict &ns) {
    if (!nb::hasattr(module, "__name__")) return;
    auto names = lazy_names().find(to_utf8(module.attr("__name__")));
    if (names == lazy_names().end()) return;
    for (const auto &[name, entry] : names->second) {
        if (!mentions(text, name)) continue;
        PyObject *value = PyObject_GetAttrString(module.ptr(), name.c_str());
        if (!value) {
            PyErr_Clear();
            continue;
        }
        PyDict_SetItemString(ns.ptr(), name.c_str(), value);
        Py_DECREF(value);
    }
}

namespace {

// The attribute lookup of a module with names bound on first use: the
// module's own lookup, then, for a name it does not hold, the type's
// `__getattr__`, as the interpreter's slot for a class defining
// `__getattr__` does. The interpreter's slot reaches the module's lookup
// through a bound method made at every access; this calls it directly.
// Assigning `__getattr__` or `__getattribute__` on the type puts the
// interpreter's slot back.
PyObject *lazy_module_getattro(PyObject *self, PyObject *name) {
    PyObject *value = PyModule_Type.tp_getattro(self, name);
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    try {
        return resolve_lazy_name(self, name).release().ptr();
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

bool module_lookup_is_own(nb::handle module) {
    getattrofunc lookup = Py_TYPE(module.ptr())->tp_getattro;
    return PyModule_Check(module.ptr()) && (lookup == PyModule_Type.tp_getattro || lookup == &lazy_module_getattro);
}

void init_extras(nb::module_ &priv) {
    nb::dict ns;
    ns["__module__"] = priv.attr("__name__");
    ns["__slots__"] = nb::tuple();
    ns["__doc__"] = "A module with outside names bound on first use.";
    ns["__getattr__"] = nb::cpp_function(&resolve_lazy_name, nb::name("__getattr__"), nb::is_method(), nb::arg("name"));
    ns["__dir__"] = nb::cpp_function(&module_dir, nb::name("__dir__"), nb::is_method());
    nb::object type =
        builtin("type")("module", nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(&PyModule_Type))), ns);
    lazy_module_type = type.release().ptr();
    reinterpret_cast<PyTypeObject *>(lazy_module_type)->tp_getattro = &lazy_module_getattro;
    priv.attr("LazyModule") = nb::handle(lazy_module_type);

    priv.def(
        "optional_extras",
        [] {
            nb::dict out;
            for (const Extra &extra : kExtras) {
                nb::list libraries;
                for (const char *library : extra.libraries) libraries.append(nb::str(library));
                out[extra.name] = libraries;
            }
            return out;
        },
        "The optional extras and the import names of the libraries each brings beyond the base install.");
    priv.def(
        "extra_for",
        [](nb::handle library, nb::handle module) -> nb::object {
            const char *extra = extra_for(to_utf8(library), to_utf8(module));
            return extra ? nb::object(nb::str(extra)) : nb::none();
        },
        nb::arg("library"), nb::arg("module") = "",
        "The optional extra an import error for `library` names, for a need of `module`; None for the base install.");
    priv.def(
        "module_extra",
        [](nb::handle module) -> nb::object {
            const char *extra = family_extra(to_utf8(module));
            return extra ? nb::object(nb::str(extra)) : nb::none();
        },
        nb::arg("module"), "The optional extra of the family of `module`; None for the base road.");
}

}  // namespace vt

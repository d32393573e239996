// `vorn_tavrine.data_generator`: the data-generator contract and generators.
// Generators whose modules need optional extras are imported on first
// access through the package's attribute hook and then kept in its namespace.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package in two parts: generators imported while it initialises, and generators
// recorded in a table and imported when first asked for. `init` stores that table as
// `_OPTIONAL_IMPORTS` and installs `lazy_attribute` as the module's `__getattr__`, which Python
// calls when normal lookup fails. The hook finds the name in the table, imports the module and
// stores the class on the package, so later lookups no longer reach the hook.
constexpr const char *kPackage = "vorn_tavrine.data_generator";

// Loaded on first access: (class, module, optional extra).
constexpr const char *kLazy[][3] = {
    {"ImageCaptionDataGenerator", "vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator",
     "image"},
    {"MultiModelImageCaptionDataGenerator",
     "vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator", "image"},
    {"PIITextAnonymizationDataGenerator",
     "vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator", "pii"},
};

// For "PIITextAnonymizationDataGenerator" the entry gives the module path as item 0 and "pii" as
// item 1; if that import fails, the message ends in `pip install 'vorn-tavrine[pii]'`.
nb::object lazy_attribute(nb::handle name) {
    nb::object package = vt::import(kPackage);
    nb::object table = package.attr("_OPTIONAL_IMPORTS");
    // The table is read from the package at each call, not from `kLazy`, so a changed
    // `_OPTIONAL_IMPORTS` takes effect. If it is no longer a dict, the name counts as unknown.
    nb::handle entry = nb::isinstance<nb::dict>(table) ? vt::dict_value(table, name) : nb::handle();
    if (!entry.is_valid()) {
        // An unknown name has to end in AttributeError: `hasattr` and `getattr` with a default
        // rely on that type.
        vt::raise(PyExc_AttributeError,
                  vt::cat("module ", vt::quoted(nb::str(kPackage)), " has no attribute ", vt::quoted(name)));
    }
    nb::object module_path = vt::item(entry, 0), extra = vt::item(entry, 1);
    try {
        // The module through `importlib.import_module` as it stands when called.
        nb::object module = vt::import_attr("importlib", "import_module")(module_path);
        // The table key doubles as the class name inside the module, so the two must be spelled
        // alike.
        nb::object cls = module.attr(name);
        nb::setattr(package, name, cls);
        return cls;
    } catch (nb::python_error &e) {
        // ModuleNotFoundError is a kind of ImportError and is reworded too. Other failures, such
        // as an AttributeError for a class the module lacks, pass through unchanged.
        if (!e.matches(PyExc_ImportError)) throw;
        const std::string extra_text = vt::plain_text(extra);
        vt::raise_from(PyExc_ImportError,
                       vt::cat(vt::quoted(name), " requires the optional extra ", vt::quoted(extra),
                               ". Install it with: pip install 'vorn-tavrine[", extra_text, "]'"),
                       e);
    }
}

void init(nb::module_ &m) {
    // Imported at once, in this order; exported alphabetically, the names
    // loaded on first access included.
    vt::init_package(
        m,
        "Data generators: the contract, and the generators that link chunks, add caller metadata, derive "
        "elements and rewrite text with a language model.",
        {{"vorn_tavrine.data_generator.base_data_generator", {"BaseDataGenerator"}},
         {"vorn_tavrine.data_generator.chunk_relation_metadata_data_generator", {"ChunkRelationMetadataDataGenerator"}},
         {"vorn_tavrine.data_generator.llm_derived_element_data_generator", {"LLMDerivedElementDataGenerator"}},
         {"vorn_tavrine.data_generator.metadata_enrichment_data_generator", {"MetadataEnrichmentDataGenerator"}},
         {"vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator",
          {"IDRegulationGraphDataGenerator"}},
         {"vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator",
          {"LLMTextRewriteDataGenerator"}}},
        {"BaseDataGenerator", "ChunkRelationMetadataDataGenerator", "IDRegulationGraphDataGenerator",
         "ImageCaptionDataGenerator", "LLMDerivedElementDataGenerator", "LLMTextRewriteDataGenerator",
         "MetadataEnrichmentDataGenerator", "MultiModelImageCaptionDataGenerator",
         "PIITextAnonymizationDataGenerator"});

    // Each row becomes name -> (module, extra), the order `lazy_attribute` unpacks. A new lazy
    // generator needs a row in `kLazy` and its name in the export list above.
    nb::dict optional;
    for (auto &entry : kLazy) optional[entry[0]] = nb::make_tuple(entry[1], entry[2]);
    m.attr("_OPTIONAL_IMPORTS") = optional;
    m.def("__getattr__", &lazy_attribute, nb::sig("def __getattr__(name: str) -> type"), nb::arg("name"),
          "Loads a generator whose module needs an optional extra.");
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator", init);

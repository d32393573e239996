// `AzureAIDocumentIntelligenceRawLoader`: one local PDF analysed by Azure AI
// Document Intelligence (a model and add-on features), the whole analysis
// result returned as the SDK's plain mapping. An optional hybrid cache keeps
// each result under a key of the file's content digest and the analysis
// parameters; a cache failure counts as a miss and never fails the load, and
// only a finished analysis is stored.
#include <string>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/extras.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name endpoint{"endpoint"}, key{"key"}, cache{"cache"}, logger{"logger"}, model_id{"model_id"},
    features{"features"};
}  // namespace names

void init_instance(nb::handle self, nb::handle endpoint, nb::handle key, nb::handle cache) {
    nb::setattr(self, names::endpoint, endpoint);
    nb::setattr(self, names::key, key);
    nb::setattr(self, names::cache, cache);
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

// The compact, key-sorted JSON of {"features": sorted(features), "model_id": model_id}.
nb::str build_cache_key_prefix(nb::handle model_id, nb::handle features) {
    nb::object sorted = builtin("sorted")(features);
    nb::dict prefix;
    prefix["features"] = sorted;
    prefix["model_id"] = model_id;
    return nb::str(this_module.attr("json").attr("dumps")(prefix, nb::arg("sort_keys") = true,
                                                          nb::arg("separators") = nb::make_tuple(",", ":")));
}

std::string error_text_of(const nb::python_error &e) { return error_text(e); }

nb::object load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object model_id = kwarg(kwargs, names::model_id, nb::str("prebuilt-layout"));
    nb::object features = kwarg(kwargs, names::features, nb::list());
    nb::object prefix = self.attr("_build_cache_key_prefix")(model_id, features);
    nb::object cache = self.attr(names::cache);
    nb::object logger = self.attr(names::logger);
    nb::object cache_key = nb::none();
    if (!cache.is_none()) cache_key = this_module.attr("generate_cache_key")(source, prefix);
    log::info(logger, cat("Cache: ", to_utf8(class_name(cache)), "; cache_key: ", plain_text(cache_key)));
    nb::object syncify = this_module.attr("syncify");
    if (!cache.is_none()) {
        try {
            nb::object hit = syncify(cache.attr("retrieve"))(cache_key);
            if (!hit.is_none()) {
                log::info(logger, cat("Cache hit for source: ", plain_text(source)));
                return hit;
            }
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            log::warning(
                logger, cat("Failed to retrieve cache for source: ", plain_text(source), " due to ", error_text_of(e)));
        }
    }
    nb::object credential = this_module.attr("AzureKeyCredential")(self.attr(names::key));
    nb::object client = this_module.attr("DocumentIntelligenceClient")(nb::arg("endpoint") = self.attr(names::endpoint),
                                                                       nb::arg("credential") = credential);
    nb::object raw_result = close_after(client, [&] {
        nb::object poller;
        {
            nb::object file = builtin("open")(source, "rb");
            poller = close_after(file, [&] {
                nb::object request =
                    this_module.attr("AnalyzeDocumentRequest")(nb::arg("bytes_source") = file.attr("read")());
                nb::dict options;
                options["features"] = features;
                return call_blocking(client.attr("begin_analyze_document"), nb::make_tuple(model_id, request), options);
            });
        }
        nb::object result = call_blocking(poller.attr("result"), nb::make_tuple());
        return result.attr("as_dict")();
    });
    if (!cache.is_none()) {
        try {
            syncify(cache.attr("store"))(cache_key, raw_result);
            log::info(logger, cat("Cached raw result for source: ", plain_text(source)));
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            log::warning(logger,
                         cat("Failed to store cache for source: ", plain_text(source), " due to ", error_text_of(e)));
        }
    }
    return raw_result;
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("json") = import("json");
    bind_names_lazily(m, "azure.core.credentials", {"AzureKeyCredential"});
    bind_names_lazily(m, "azure.ai.documentintelligence", {"DocumentIntelligenceClient"});
    bind_names_lazily(m, "azure.ai.documentintelligence.models", {"AnalyzeDocumentRequest"});
    m.attr("BaseHybridCache") = import_attr("vorn_datastore.cache.hybrid_cache.hybrid_cache", "BaseHybridCache");
    bind_names(m, "vorn_datastore.cache.hybrid_cache.utils", {"generate_cache_key"});
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"validate_file_extension"});
    log::bind_logger_manager(m);

    nb::object load_fn =
        load_method(&load,
                    "The analysis result of the PDF file at `source` as a plain mapping, from the cache when it holds\n"
                    "one for the same content and parameters; `loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  model_id (default \"prebuilt-layout\"): the service's model.\n"
                    "  features (default []): the add-on capabilities, sent in their order.",
                    sig::load_raw);
    nb::object cls =
        ClassBuilder(m, "AzureAIDocumentIntelligenceRawLoader")
            .base(base)
            .doc("Sends a PDF file to Azure AI Document Intelligence and returns the raw analysis result.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, endpoint: str, key: str, cache: BaseHybridCache | None = None) -> None"),
                 nb::arg("endpoint").none(), nb::arg("key").none(), nb::arg("cache").none() = nb::none(),
                 "Stores the endpoint, the key (never logged) and the optional result cache.")
            .method("load", with_file_extension_check(load_fn, nb::str("PDF"),
                                                      nb::str("Azure AI Document Intelligence Raw Loader")))
            .def_static("_build_cache_key_prefix", &build_cache_key_prefix,
                        nb::sig("def _build_cache_key_prefix(model_id: str, features: list[str]) -> str"),
                        nb::arg("model_id").none(), nb::arg("features").none(),
                        "The cache key prefix: compact, key-sorted JSON of the sorted features and the model.")
            .build();
    (void)cls;
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);

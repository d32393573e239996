// `AzureAIDocumentIntelligenceRawLoader`: one local PDF analysed by Azure AI
// Document Intelligence (a model and add-on features), the whole analysis
// result returned as the SDK's plain mapping. An optional hybrid cache keeps
// each result under a key of the file's content digest and the analysis
// parameters; a cache failure counts as a miss and never fails the load, and
// only a finished analysis is stored. The key goes only to the endpoint's
// scheme and host (a polling address or redirect elsewhere is refused), and
// the wait for the analysis is bounded by MAX_ANALYSIS_WAIT_SECONDS.
#include <string>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/extras.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name endpoint{"endpoint"}, key{"key"}, cache{"cache"}, logger{"logger"}, model_id{"model_id"},
    features{"features"}, origin{"_origin"}, closed{"closed"}, endpoint_policy{"_EndpointPolicy"};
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

// The scheme, host and port of a URL (the scheme's default port when it
// names none), lower-cased, for comparing where requests go.
nb::tuple origin_of(nb::handle url) {
    nb::object parts = this_module.attr("urlsplit")(url);
    nb::object scheme = parts.attr("scheme").attr("lower")();
    nb::object host = parts.attr("hostname");
    nb::object port = parts.attr("port");
    if (port.is_none()) port = nb::int_(str_equals(scheme, "https") ? 443 : str_equals(scheme, "http") ? 80 : 0);
    return nb::make_tuple(scheme, host.is_none() ? nb::object(nb::str("")) : host, port);
}

// The client's pipeline policy (after its redirect and retry policies, so it
// sees every request sent): a request whose address lies outside the
// configured endpoint's scheme and host (a polling address the service named
// in Operation-Location, a redirect) is refused before it is sent, so the key
// goes nowhere else; once the loader stopped waiting, so is every request.
void init_endpoint_policy(nb::handle self, nb::handle endpoint) {
    nb::setattr(self, names::endpoint, endpoint);
    nb::setattr(self, names::origin, origin_of(endpoint));
    nb::setattr(self, names::closed, nb::bool_(false));
}

void endpoint_policy_on_request(nb::handle self, nb::handle request) {
    nb::object url = request.attr("http_request").attr("url");
    if (truthy(self.attr(names::closed)))
        raise(PyExc_TimeoutError, "The analysis is no longer awaited; no further request is sent.");
    if (!equal(origin_of(url), self.attr(names::origin)))
        raise(PyExc_ValueError,
              cat("The service named an address outside the configured endpoint (", redact_url(plain_text(url)),
                  " is not on the scheme and host of ", redact_url(plain_text(self.attr(names::endpoint))),
                  "); no request carrying the key is sent there."));
}

// The endpoint policy's class, built on first use: its base comes with the
// optional Azure SDK, which importing the module does not need.
nb::object endpoint_policy_class() {
    nb::handle module = this_module.get();
    if (nb::hasattr(module, names::endpoint_policy)) return module.attr(names::endpoint_policy);
    nb::object cls =
        ClassBuilder(module, "_EndpointPolicy")
            .base(import_attr("azure.core.pipeline.policies", "SansIOHTTPPolicy"))
            .doc(
                "Refuses every request outside the configured endpoint's scheme and host, and every request once the\n"
                "loader stopped waiting.")
            .def("__init__", &init_endpoint_policy, nb::sig("def __init__(self, endpoint: str) -> None"),
                 nb::arg("endpoint"), "Keeps the endpoint whose scheme and host requests may go to.")
            .def("on_request", &endpoint_policy_on_request,
                 nb::sig("def on_request(self, request: typing.Any) -> None"), nb::arg("request"),
                 "Raises ValueError for a request outside the endpoint, TimeoutError once closed.")
            .build();
    nb::setattr(module, names::endpoint_policy, cls);
    return cls;
}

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
    nb::object policy = endpoint_policy_class()(self.attr(names::endpoint));
    nb::list per_retry;
    per_retry.append(policy);
    nb::object client = this_module.attr("DocumentIntelligenceClient")(nb::arg("endpoint") = self.attr(names::endpoint),
                                                                       nb::arg("credential") = credential,
                                                                       nb::arg("per_retry_policies") = per_retry);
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
        // The whole wait is bounded: a service whose analysis stays
        // "running" does not hold the call for ever.
        nb::object limit = this_module.attr("MAX_ANALYSIS_WAIT_SECONDS");
        nb::dict wait;
        wait["timeout"] = limit;
        call_blocking(poller.attr("wait"), nb::make_tuple(), wait);
        if (!truthy(poller.attr("done")())) {
            nb::setattr(policy, names::closed, nb::bool_(true));
            raise(PyExc_TimeoutError, cat("The analysis of ", plain_text(source), " did not finish within ",
                                          plain_text(limit), " seconds (MAX_ANALYSIS_WAIT_SECONDS)."));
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
    bind_names(m, "urllib.parse", {"urlsplit"});
    log::bind_logger_manager(m);
    m.attr("MAX_ANALYSIS_WAIT_SECONDS") = 3600;

    nb::object load_fn =
        load_method(&load,
                    "The analysis result of the PDF file at `source` as a plain mapping, from the cache when it holds\n"
                    "one for the same content and parameters; `loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  model_id (default \"prebuilt-layout\"): the service's model.\n"
                    "  features (default []): the add-on capabilities, sent in their order.\n\n"
                    "The wait for the analysis ends after MAX_ANALYSIS_WAIT_SECONDS (TimeoutError); a polling\n"
                    "address or redirect outside the endpoint's scheme and host is refused (ValueError).",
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

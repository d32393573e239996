// `SorviaDownloader`: one web page fetched through the Sorvia web-search
// service (a new client, authentication and the page request make one
// attempt under the retrying base's policy), its page record saved as one
// JSON file.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/downloader_common.hpp"

namespace vt::downloader {
namespace {

// Registers a Python class whose `download` turns its options into one request object, hands that
// request and the bound `_fetch_data` to the retry executor, and writes the returned record under
// a random name. `_fetch_data` is the synchronous wrapper of the Python coroutine
// `_fetch_data_async`. `init` binds the outside classes and helpers as module attributes, and the
// C++ functions look them up there by string, so a binding and its lookups must be renamed
// together.
constexpr const char *kModule = "vorn_tavrine.downloader.sorvia_downloader";
constexpr const char *kClass = "SorviaDownloader";
const ModuleHandle this_module{kModule};

namespace names {
// The C++ identifiers drop the leading underscore of private Python names: `retry_executor` stands
// for "_retry_executor". The strings must match the names registered in `init`.
const Name base_url{"base_url"}, token{"token"}, retry_config{"retry_config"}, timeout{"timeout"},
    retry_executor{"_retry_executor"}, fetch_data{"_fetch_data"}, fetch_data_async{"_fetch_data_async"},
    fields_to_json_schema{"_fields_to_json_schema"}, logger{"logger"}, info{"info"}, return_html{"return_html"},
    schema{"schema"}, source{"source"}, json_schema{"json_schema"};
}  // namespace names

// The exchange of one attempt: a new client, authentication, the page.
constexpr const char *kCoroutines = R"PY(
async def _fetch_data_async(self, request):
    async with WebSearchClient(base_url=self.base_url) as client:
        await client.authenticate(token=self.token)
        return await client.fetch_web_page(request, timeout=self.retry_config.timeout)
)PY";

// Example: ["title", "price"] gives {"type": "object", "properties": {"title": {"type": "string"},
// "price": {"type": "string"}}, "required": ["title", "price"]}. An empty list gives an object
// schema with empty `properties` and `required`.
nb::dict fields_to_json_schema(nb::handle fields) {
    nb::dict properties;
    nb::list required;
    for (nb::handle field : fields) {
        // A new dict for each field, so that changing one property's schema later does not change
        // the others.
        nb::dict kind;
        kind["type"] = "string";
        properties[field] = kind;
        required.append(field);
    }
    nb::dict schema;
    schema["type"] = "object";
    schema["properties"] = properties;
    schema["required"] = required;
    return schema;
}

// Takes the coroutine method from `self`, so a subclass's override is used, and wraps it into a
// blocking call. It does not loop: repeating is left to the executor that `download` passes it to.
nb::object fetch_data(nb::handle self, nb::handle request) {
    return this_module.attr("syncify")(self.attr(names::fetch_data_async))(request);
}

// The page is fetched before the output directory is made, so a fetch that finally fails raises
// without leaving a directory or file behind.
nb::list download(nb::handle self, nb::handle source, nb::handle output, nb::kwargs kwargs) {
    nb::object return_html = kwarg(kwargs, names::return_html, nb::bool_(false));
    nb::object schema = kwarg(kwargs, names::schema, nb::none());
    // Only a list is converted. A mapping is taken as a finished JSON Schema and goes through
    // unchanged, as does None.
    if (is_list(schema)) schema = self.attr(names::fields_to_json_schema)(schema);
    // The option called `schema` is the request's `json_schema` field. All three fields are set
    // even when the options are left out: `return_html` is then False and `json_schema` None.
    nb::dict fields;
    fields[names::source.handle()] = source;
    fields[names::return_html.handle()] = return_html;
    fields[names::json_schema.handle()] = schema;
    nb::object request = call_kw(this_module.attr("GetWebPageRequest"), fields);
    nb::object logger = self.attr(names::logger);
    // The source is passed as a logging argument instead of being joined into the message, so
    // percent signs in a URL are not read as format codes.
    logger.attr(names::info)("Fetching web page from Sorvia: %s", source);
    // The request is built once, outside the executor, so repeated attempts share it, while the
    // client is made anew inside the coroutine.
    nb::object record = self.attr(names::retry_executor)(self.attr(names::fetch_data), request);
    logger.attr(names::info)("Successfully fetched web page: %s", source);
    nb::object out_dir = this_module.attr("Path")(output);
    // Missing parent directories are created and an existing directory is accepted; a regular file
    // at that path makes `mkdir` raise.
    out_dir.attr("mkdir")(nb::arg("parents") = true, nb::arg("exist_ok") = true);
    // The random UUID gives two downloads of the same page separate files instead of overwriting
    // the first.
    nb::object path =
        out_dir.attr("__truediv__")(str(cat("sorvia_", plain_text(import_attr("uuid", "uuid4")()), ".json")));
    write_json_file(self, record, path);
    logger.attr(names::info)("Successfully downloaded data to %s", path);
    nb::list result;
    result.append(nb::str(path));
    return result;
}

// Sets only the URL and the token; `retry_config`, `logger` and `_retry_executor`, which the other
// methods read, have to come from the base class, so its `__init__` must be called. The coroutine
// reads URL and token from `self` on each run, so a changed value takes effect with the next
// attempt.
void init_sorvia(nb::handle self, nb::handle base_url, nb::handle token, nb::handle retry_config) {
    nb::setattr(self, names::base_url, base_url);
    nb::setattr(self, names::token, token);
    retryable_downloader_class().attr("__init__")(self, retry_config);
}

// Supplies httpx's status error class to the shared check, which then decides on the exception.
bool should_retry(nb::handle self, nb::handle exc) {
    return should_retry_http(self, exc, this_module.attr("HTTPStatusError"));
}

void init(nb::module_ &m) {
    nb::object base = retryable_downloader_class();
    m.attr("RetryableDownloader") = base;
    m.attr("Path") = import_attr("pathlib", "Path");
    m.attr("WebSearchClient") = import_attr("sorvia_sdk.web.client", "WebSearchClient");
    m.attr("GetWebPageRequest") = import_attr("sorvia_sdk.web.models", "GetWebPageRequest");
    m.attr("syncify") = import_attr("vorn_core.concurrency", "syncify");
    m.attr("HTTPStatusError") = import_attr("httpx", "HTTPStatusError");
    m.attr("TimeoutException") = import_attr("httpx", "TimeoutException");
    m.attr("ConnectError") = import_attr("httpx", "ConnectError");

    // The method's name is repeated in the Python text, in `names` and in the `python_method` call
    // below; all three must agree.
    nb::dict coroutines = define_python(m, kCoroutines, nb::dict());

    // In httpx, `TimeoutException` is the parent of the connect, read, write and pool time-outs,
    // so the pair in `NETWORK_RETRY_EXCEPTIONS` covers those four as well as failed connections.
    ClassBuilder(m, kClass)
        .base(base)
        .doc("Fetches one web page through the Sorvia web-search service and saves its page record as JSON.")
        .attr("NETWORK_RETRY_EXCEPTIONS", nb::make_tuple(m.attr("TimeoutException"), m.attr("ConnectError")))
        .def("__init__", &init_sorvia,
             nb::sig("def __init__(self, base_url: str, token: str, retry_config: vorn_core.utils.retry.RetryConfig | "
                     "collections.abc.Mapping[str, typing.Any] | None = None) -> None"),
             nb::arg("base_url").none(), nb::arg("token").none(), nb::arg("retry_config").none() = nb::none(),
             "Keeps the service's base URL and the access token, then sets up the retry policy.")
        .def("download", &download,
             nb::sig("def download(self, source: str, output: str, **kwargs: typing.Any) -> list[str]"),
             nb::arg("source").none(), nb::arg("output").none(), nb::arg("kwargs"),
             "Fetches the page at ``source``; returns the saved page file's path.\n\n"
             "Options (keyword arguments): ``return_html`` (default False): raw HTML instead of cleaned text;\n"
             "``schema`` (default None): a JSON Schema mapping, or a list of field names to extract.")
        .def_static("_fields_to_json_schema", &fields_to_json_schema,
                    nb::sig("def _fields_to_json_schema(fields: list[str]) -> dict[str, typing.Any]"),
                    nb::arg("fields"), "An object schema with one string property per field, all required.")
        .def("_fetch_data", &fetch_data,
             nb::sig("def _fetch_data(self, request: sorvia_sdk.web.models.GetWebPageRequest) -> typing.Any"),
             nb::arg("request").none(), "One attempt, run to completion: the page record.")
        .method("_fetch_data_async", python_method(coroutines, kClass, "_fetch_data_async"))
        .def("_should_retry", &should_retry, nb::sig("def _should_retry(self, exc: BaseException) -> bool"),
             nb::arg("exc").none(),
             "True for an HTTP status error with a retryable status, else for time-outs and connect errors.")
        .build();
}

}  // namespace
}  // namespace vt::downloader

// Stands outside the namespaces, hence the qualified names. It uses the same constant as
// `this_module`, which keeps the registered module and the handle on one name.
VT_MODULE(vt::downloader::kModule, vt::downloader::init);

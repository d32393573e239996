// `KESTOVisionOCRRawLoader`: one PDF file sent to the KESTO Vision OCR service
// in one multipart POST (HTTP Basic credentials and an API key header), the
// answer returned as parsed JSON once its "status" is "SUCCESS". The endpoint
// URL alone picks the deployment and the operation. No redirect is followed
// (the credentials would go with it), and error texts show the endpoint
// without its query or user information.
#include <string>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf {
namespace {

// Sends one file and hands back the checked answer. The constructor stores defaults on the Python
// object; `load` combines them with the options of the call through `_resolve_credentials`, then
// passes the result to `_request_ocr`. User name, password and API key are treated as one set at
// both stages, while endpoint and time-out fall back separately. The answer must pass three checks
// in turn: no redirect, no HTTP error status, and a body that reports success.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name username{"username"}, password{"password"}, api_key{"api_key"}, endpoint{"endpoint"}, timeout{"timeout"},
    default_username{"default_username"}, default_password{"default_password"}, default_api_key{"default_api_key"},
    default_endpoint{"default_endpoint"}, default_timeout{"default_timeout"}, status{"status"}, reason{"reason"};
}  // namespace names

// Whether some but not all of the three values are given (not None).
bool partial_set(nb::handle a, nb::handle b, nb::handle c) {
    // Each test adds 0 or 1: two values given make 2, which is partial, while 0 and 3 are not. An
    // empty string counts as given.
    const int given = !a.is_none() + !b.is_none() + !c.is_none();
    return given != 0 && given != 3;
}

// The check runs before the first attribute is set, so a refused set stores nothing. Leaving out
// all three is accepted here; the credentials must then come with each `load` call.
void init_instance(nb::handle self, nb::handle username, nb::handle password, nb::handle api_key, nb::handle endpoint,
                   nb::handle timeout) {
    if (partial_set(username, password, api_key))
        raise(PyExc_ValueError, "username, password, and api_key must all be provided or all be omitted at init.");
    nb::setattr(self, names::default_username, username);
    nb::setattr(self, names::default_password, password);
    nb::setattr(self, names::default_api_key, api_key);
    nb::setattr(self, names::default_endpoint, endpoint);
    nb::setattr(self, names::default_timeout, timeout);
}

// Only None falls back to the stored value; an empty string is kept as it is.
nb::object or_default(nb::handle value, nb::handle self, const Name &field) {
    return value.is_none() ? self.attr(field) : nb::borrow(value);
}

// Refusing a partial set keeps a call from mixing its own user name with a stored password. For
// example, a call with only `username` fails even when the constructor received all three. The
// endpoint may be overridden alone.
nb::tuple resolve_credentials(nb::handle self, nb::handle username, nb::handle password, nb::handle api_key,
                              nb::handle endpoint) {
    if (partial_set(username, password, api_key))
        raise(PyExc_ValueError, "username, password, and api_key must all be provided or all be omitted.");
    nb::object user = or_default(username, self, names::default_username);
    nb::object pass = or_default(password, self, names::default_password);
    nb::object key = or_default(api_key, self, names::default_api_key);
    nb::object url = or_default(endpoint, self, names::default_endpoint);
    // Catches a set missing from both places, and also empty strings, which `partial_set` counts
    // as given.
    if (!truthy(user) || !truthy(pass) || !truthy(key))
        raise(PyExc_ValueError,
              "username, password, and api_key must be provided: pass all at init or all as load kwargs.");
    // `load` unpacks this tuple by position, so the order must stay the same in both places.
    return nb::make_tuple(user, pass, key, url);
}

// The headers are complete before the file is opened, so a failure while encoding the credentials
// leaves no open file behind.
nb::object request_ocr(nb::handle, nb::handle source, nb::handle username, nb::handle password, nb::handle api_key,
                       nb::handle endpoint, nb::handle timeout) {
    nb::object base64 = this_module.attr("base64");
    // HTTP Basic joins the two with a colon and encodes the bytes: `user` and `pass` give
    // `user:pass`, sent as `dXNlcjpwYXNz`.
    std::string pair = cat(to_utf8(username), ":", to_utf8(password));
    nb::object token = base64.attr("b64encode")(nb::bytes(pair.data(), pair.size())).attr("decode")("ascii");
    nb::dict headers;
    headers["Authorization"] = vt::str(cat("Basic ", to_utf8(token)));
    headers["x-api-key"] = api_key;
    // Opened before the `try`, so an error from `open` reaches the caller unchanged.
    nb::object file = builtin("open")(source, "rb");
    nb::object response;
    try {
        // The file must stay open while `requests` reads it for the upload; what follows needs
        // only the response.
        response = close_after(file, [&] {
            nb::dict files;
            files["image"] = file;
            // A tuple with None as the file name makes `requests` send an ordinary form field in
            // the multipart body, not a second file.
            files["table"] = nb::make_tuple(nb::none(), "true");
            nb::dict kwargs;
            kwargs["headers"] = headers;
            kwargs["files"] = files;
            // `requests` applies this to connecting and to each wait for data, not to the whole
            // exchange; None means no limit.
            kwargs["timeout"] = timeout;
            // The credentials go to the endpoint and nowhere else.
            kwargs["allow_redirects"] = false;
            return call_blocking(this_module.attr("requests").attr("post"), nb::make_tuple(endpoint), kwargs);
        });
        // Must be tested separately, because `raise_for_status` raises only for 4xx and 5xx; a 302
        // would otherwise go on to the JSON step.
        if (truthy(response.attr("is_redirect"))) {
            nb::object error =
                this_module.attr("requests")
                    .attr("HTTPError")(
                        str(cat("The KESTO Vision OCR endpoint ", redact_url(plain_text(endpoint)), " answered ",
                                plain_text(response.attr("status_code")),
                                " with a redirect; a request that carries credentials follows no redirect.")),
                        nb::arg("response") = response);
            raise_instance(error);
        }
        // Stays inside the `try` because the error text `requests` builds here contains the URL.
        response.attr("raise_for_status")();
    } catch (nb::python_error &e) {
        // The endpoint's query may hold a token: no error text shows it.
        if (is_ordinary_error(e)) redact_error(e.value());
        // Rethrows the caught exception, so the caller can still tell a time-out from an HTTP
        // error by its type.
        throw;
    }
    nb::object body = response.attr("json")();
    // An HTTP success is not enough, as the body carries its own status. The key is subscripted
    // with no default.
    nb::object status = subscript(body, names::status);
    if (!str_equals(status, "SUCCESS")) {
        // An answer that gives no reason still names the file and the failure.
        nb::object reason = item_if_present(body, names::reason);
        std::string reason_text = reason.is_valid() ? plain_text(reason) : std::string("(no reason given)");
        raise(PyExc_ValueError, cat("KESTO Vision OCR API request failed for file '", plain_text(source),
                                    "' with reason: ", reason_text));
    }
    return body;
}

// An option left out and one passed as None behave alike: both select the stored value. The two
// steps are called through `self`, so a subclass can replace either.
nb::object load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object none = nb::none();
    nb::object resolved =
        self.attr("_resolve_credentials")(kwarg(kwargs, names::username, none), kwarg(kwargs, names::password, none),
                                          kwarg(kwargs, names::api_key, none), kwarg(kwargs, names::endpoint, none));
    nb::object timeout = kwarg(kwargs, names::timeout, none);
    // The time-out is not part of the resolved tuple, so its fallback happens here. A value of 0
    // is not None and is passed on.
    if (timeout.is_none()) timeout = self.attr(names::default_timeout);
    return self.attr("_request_ocr")(source, item(resolved, 0), item(resolved, 1), item(resolved, 2), item(resolved, 3),
                                     timeout);
}

// The module attributes come first because the class definition below reads two of them, and
// `_request_ocr` looks up `base64` and `requests` here on every call.
void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("base64") = import("base64");
    m.attr("requests") = import("requests");
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"validate_file_extension"});
    m.attr("_DEFAULT_ENDPOINT") = "https://vision-ocr.kesto.ai/ocr/v1/general-document";
    // 900 seconds are 15 minutes.
    m.attr("_DEFAULT_TIMEOUT_SECONDS") = 900;

    nb::object load_fn = load_method(
        &load,
        "The KESTO Vision OCR answer for the PDF file at `source` (one POST; its \"status\" is \"SUCCESS\");\n"
        "`loaded_elements` is not read.\n\n"
        "Options (keyword arguments), each overriding the construction value for this call:\n"
        "  username, password, api_key (default None): the credential set, all three or none.\n"
        "  endpoint (default None): the endpoint URL.\n"
        "  timeout (default None): the request time-out in seconds.",
        sig::load_raw);
    // The constructor defaults are read from the module once, while the class is built; assigning
    // `_DEFAULT_ENDPOINT` later does not change them. Argument names are matched to the C++
    // parameters by position, so `runtime_username` feeds `username`, and a reordered function
    // needs its `nb::arg` list reordered too.
    ClassBuilder(m, "KESTOVisionOCRRawLoader")
        .base(base)
        .doc("Sends a PDF file to the KESTO Vision OCR service and returns its JSON answer.")
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, username: str | None = None, password: str | None = None, api_key: str | "
                     "None = None, endpoint: str = _DEFAULT_ENDPOINT, timeout: int | float = "
                     "_DEFAULT_TIMEOUT_SECONDS) -> None"),
             nb::arg("username").none() = nb::none(), nb::arg("password").none() = nb::none(),
             nb::arg("api_key").none() = nb::none(), nb::arg("endpoint").none() = m.attr("_DEFAULT_ENDPOINT"),
             nb::arg("timeout").none() = m.attr("_DEFAULT_TIMEOUT_SECONDS"),
             "Stores the credential set (all three or none), the endpoint and the time-out.")
        .method("load", with_file_extension_check(load_fn, nb::str("PDF"), nb::str("KESTO Vision OCR Raw Loader")))
        .def("_resolve_credentials", &resolve_credentials,
             nb::sig("def _resolve_credentials(self, runtime_username: str | None, runtime_password: str | None, "
                     "runtime_api_key: str | None, runtime_endpoint: str | None) -> tuple[str, str, str, str]"),
             nb::arg("runtime_username").none(), nb::arg("runtime_password").none(), nb::arg("runtime_api_key").none(),
             nb::arg("runtime_endpoint").none(), "The user name, password, API key and endpoint of one call.")
        .def("_request_ocr", &request_ocr,
             nb::sig("def _request_ocr(self, source: str, username: str, password: str, api_key: str, endpoint: "
                     "str, timeout: int | float) -> dict[str, typing.Any]"),
             nb::arg("source").none(), nb::arg("username").none(), nb::arg("password").none(),
             nb::arg("api_key").none(), nb::arg("endpoint").none(), nb::arg("timeout").none(),
             "One POST of the file to the service, and its checked answer.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pdf

// Stands outside the namespaces and therefore names both symbols in full.
VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);

// `LoaderRouter`: which loader kind fits a local file or link before it is
// loaded: a YouTube link, then for an existing file its extension (the five
// document extensions, the delimited-text ones and "json", compared without
// regard to letter case as the loaders themselves compare them), and for any
// other extension the audio, video, image and text probes in that order.
// A ".json" file is told apart by its keys: a Trellan scrape or data file, a
// Sorvia page file, a Google Docs document, a downloaded-HTML file or an
// element list; anything else, or a file that does not parse, is text.
#include <optional>
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/orv_router/router_common.hpp"

namespace vt::orv_router {
namespace {

// Sorts a source in three layers. `route` takes YouTube links and rejects what is not a regular
// file, `determine_loader_type` goes by extension and then by probes, and
// `determine_json_loader_type` parses a JSON file and puts its keys to a fixed series of tests.
// The layers and most tests are reached through Steps called on the instance. The extension
// constants, the probe functions and the enumeration are module attributes bound by `init` and
// read at call time, while the image and text probes belong to loader objects that the constructor
// stores on the instance.
constexpr const char *kModule = "vorn_tavrine.orv_router.loader_router";
const ModuleHandle this_module{kModule};

constexpr const char *kYoutubePattern = R"(^(?:https?://)?(?:www\.|m\.)?(?:youtube\.com|youtu\.be)(?:/|$))";

namespace names {
const Name logger{"logger"}, txt_loader{"txt_loader"}, image_loader{"image_loader"}, upper{"upper"},
    is_text_file{"is_text_file"}, is_image_file{"is_image_file"}, trellan_scrape_result{"trellan_scrape_result"},
    element_metadata{"element_metadata"}, content{"content"}, data{"data"}, metadata{"metadata"},
    source_integrity{"source_integrity"}, source{"source"}, fetched_at{"fetched_at"}, documentId{"documentId"},
    body{"body"}, tabs{"tabs"}, documentTab{"documentTab"};
}  // namespace names

// Each string has to equal the name under which `init` registers the method on the class.
const Step is_youtube_url_step{"_is_youtube_url"};
const Step determine_loader_type_step{"_determine_loader_type"};
const Step determine_json_loader_type_step{"_determine_json_loader_type"};
const Step is_trellan_scrape_json_step{"_is_trellan_scrape_json"};
const Step is_trellan_json_step{"_is_trellan_json"};
const Step is_sorvia_json_step{"_is_sorvia_json"};
const Step is_google_docs_json_step{"_is_google_docs_json"};
const Step is_json_elements_step{"_is_json_elements"};

// Compiled once, on the first call. The tests use this copy and not the module's
// `_YOUTUBE_PATTERN`.
const re::Pattern &youtube_pattern() {
    static const re::Pattern p(kYoutubePattern, re::IGNORECASE);
    return p;
}

bool is_youtube_url(nb::handle, nb::handle source) {
    return youtube_pattern().match(pattern_subject(source)).has_value();
}

// Takes the member's name as listed in loader_type.cpp; a wrong one raises when the branch is
// reached.
nb::object kind(const char *name) { return this_module.attr("LoaderType").attr(name); }

// The extension of the last path component: the text after its last dot, or
// nothing when it has no dot or only dots before its last one.
std::optional<nb::object> extension_of(nb::handle source) {
    const StrChars chars(source);
    const Py_ssize_t n = chars.size();
    const Py_ssize_t start = str_rfind(source, '/') + 1;
    // The search begins after the last slash, so a dot in a directory name does not count: "a.b/c"
    // has no extension.
    Py_ssize_t dot = str_rfind(source, '.', start, n);
    if (dot < 0) return std::nullopt;
    // The flag stays true when nothing but dots comes before the last dot. ".pdf" and "..pdf"
    // therefore have no extension, while in "a.pdf" the "a" clears the flag.
    bool only_dots = true;
    for (Py_ssize_t i = start; i < dot && only_dots; ++i) only_dots = chars[i] == '.';
    if (only_dots) return std::nullopt;
    // The dot is left out, unlike in the converter router. A name ending in a dot, such as "a.",
    // gives an empty string, which is still a value and not nullopt.
    return slice(source, dot + 1, n);
}

// Upper-cases the candidate only; the caller passes the file's extension already in upper case.
bool same_extension(nb::handle upper_extension, nb::handle candidate) {
    return equal(upper_extension, candidate.attr(names::upper)());
}

nb::object determine_loader_type(nb::handle self, nb::handle source) {
    std::optional<nb::object> extension = extension_of(source);
    if (extension) {
        nb::object upper = extension->attr(names::upper)();
        // Pairs the name of a module constant, whose value is the extension to compare with, with
        // the name of the `LoaderType` member to return.
        static const std::pair<const char *, const char *> table[] = {{"PDF", "PDF_LOADER"},
                                                                      {"DOCX", "DOCX_LOADER"},
                                                                      {"PPTX", "PPTX_LOADER"},
                                                                      {"XLSX", "XLSX_LOADER"},
                                                                      {"HTML", "HTML_LOADER"}};
        for (const auto &[constant, result] : table)
            if (same_extension(upper, this_module.attr(constant))) return kind(result);
        for (nb::handle variant : this_module.attr("CSV_VARIANTS"))
            if (same_extension(upper, variant)) return kind("CSV_LOADER");
        // A JSON extension is decided wholly by the key tests; such a file does not come back to
        // the probes below, even when no test knows it.
        if (same_extension(upper, this_module.attr("JSON"))) return determine_json_loader_type_step.call(self, source);
    }
    // Reached by files with no extension or one not matched above. The first probe with a true
    // result wins, and only the truth of that result is used, also for the audio function.
    if (truthy(this_module.attr("get_audio_from_file_path")(source))) return kind("AUDIO_LOADER");
    if (truthy(this_module.attr("is_supported_video_file")(source))) return kind("VIDEO_LOADER");
    if (truthy(self.attr(names::image_loader).attr(names::is_image_file)(source))) return kind("IMAGE_LOADER");
    if (truthy(self.attr(names::txt_loader).attr(names::is_text_file)(source))) return kind("TXT_LOADER");
    return kind("UNCATEGORIZED");
}

// ------------------------------------------------------------ JSON kinds --

// `mapping.get(key)` for a dict; invalid when absent.
nb::object member(nb::handle mapping, nb::handle key) { return nb::borrow(dict_value(mapping, key)); }
// Tests presence only: a key whose value is None counts as present.
bool has(nb::handle mapping, const char *key) { return dict_value(mapping, str(key)).is_valid(); }

bool is_trellan_scrape_json(nb::handle, nb::handle data) {
    if (!is_dict(data)) return false;
    nb::object result = member(data, names::trellan_scrape_result), page = member(data, names::element_metadata);
    // `member` gives an invalid object for an absent key, so validity is checked before the type.
    if (!result.is_valid() || !page.is_valid() || !is_dict(result) || !is_dict(page)) return false;
    nb::object content = member(result, names::content);
    // An empty "content" list is refused, so such a file goes on to the later tests and may still
    // get another kind.
    if (!content.is_valid() || !is_list(content) || length(content) == 0) return false;
    for (nb::handle entry : content)
        if (!is_dict(entry)) return false;
    return true;
}

bool is_trellan_json(nb::handle, nb::handle data) {
    if (!is_dict(data)) return false;
    nb::object rows = member(data, names::data), metadata = member(data, names::metadata);
    if (!rows.is_valid() || !is_list(rows) || !metadata.is_valid() || !is_dict(metadata)) return false;
    // The four paging keys need only be present, whatever their values. This loop also proves that
    // "source_integrity" exists before its type is checked below.
    for (const char *key : {"page", "page_size", "total_pages", "total_items", "source_integrity"})
        if (!has(metadata, key)) return false;
    return is_list(member(metadata, names::source_integrity));
}

bool is_sorvia_json(nb::handle, nb::handle data) {
    if (!is_dict(data)) return false;
    // All six keys are required first, so the type checks after the loop work on values that
    // exist. "markdown", "json" and "html" may hold any value, null included.
    for (const char *key : {"source", "metadata", "fetched_at", "markdown", "json", "html"})
        if (!has(data, key)) return false;
    return is_str(member(data, names::source)) && is_dict(member(data, names::metadata)) &&
           is_str(member(data, names::fetched_at));
}

bool has_content_list(nb::handle body) {
    // Accepts the invalid object that `member` returns for an absent key, so callers can pass a
    // lookup straight in.
    if (!body.is_valid() || !is_dict(body)) return false;
    nb::object content = member(body, names::content);
    return content.is_valid() && is_list(content);
}

// A body at the top level (the classic document) or in one of the top-level
// tabs; tabs, tab entries or document tabs of another shape offer none.
bool is_google_docs_json(nb::handle, nb::handle data) {
    // Only the presence of "documentId" is tested, not the type of its value.
    if (!is_dict(data) || !has(data, "documentId")) return false;
    if (has_content_list(member(data, names::body))) return true;
    nb::object tabs = member(data, names::tabs);
    if (!tabs.is_valid() || !is_list(tabs)) return false;
    for (nb::handle tab : tabs) {
        // An entry of the wrong shape is skipped and does not end the search. With tabs of 5 and
        // {"documentTab": {"body": {"content": []}}} the number is passed over and the second
        // entry makes the answer true, since an empty content list is enough here.
        if (!is_dict(tab)) continue;
        nb::object document_tab = member(tab, names::documentTab);
        if (!document_tab.is_valid() || !is_dict(document_tab)) continue;
        if (has_content_list(member(document_tab, names::body))) return true;
    }
    return false;
}

bool is_json_elements(nb::handle, nb::handle elements) {
    try {
        model::CollectorPause pause;
        // The converted elements are thrown away; that the conversion succeeded is the answer. It
        // covers the whole list, so the cost grows with the number of items.
        model::from_list_dict(elements);
        return true;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return false;
    }
}

nb::object determine_json_loader_type(nb::handle self, nb::handle source) {
    nb::object data;
    try {
        data = loader::json::read_json_file(source, loader::json::LongIntegers::mark).value;
    } catch (nb::python_error &e) {
        // Only ordinary errors mean "not JSON"; the others go on to the caller.
        if (!is_ordinary_error(e)) throw;
        log::info(self.attr(names::logger),
                  cat("Failed to load JSON file: ", plain_text(source), " with error: ", redact(e.value())));
        return kind("TXT_LOADER");
    }
    // The order decides when several tests would hold. Trellan data and Sorvia pages both ask for
    // a "metadata" mapping and ignore further keys, so one mapping can satisfy both, and the
    // Trellan test, being earlier, wins. A mapping that fails them all is text and is not put to
    // the element test.
    if (is_dict(data)) {
        if (truthy(is_trellan_scrape_json_step.call(self, data))) return kind("TRELLAN_SCRAPE_JSON_LOADER");
        if (truthy(is_trellan_json_step.call(self, data))) return kind("TRELLAN_JSON_LOADER");
        if (truthy(is_sorvia_json_step.call(self, data))) return kind("SORVIA_JSON_LOADER");
        if (truthy(is_google_docs_json_step.call(self, data))) return kind("GOOGLE_DOCS_LOADER");
        if (truthy(this_module.attr("is_html_json")(data))) return kind("HTML_LOADER");
        return kind("TXT_LOADER");
    }
    // An empty list converts without error and so counts as an element list. A bare string, number
    // or null at the top level is neither mapping nor list and ends as text.
    if (is_list(data) && truthy(is_json_elements_step.call(self, data))) return kind("JSON_ELEMENTS_LOADER");
    return kind("TXT_LOADER");
}

nb::dict route(nb::handle self, nb::handle source, nb::args, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    log::debug(logger, cat("Routing source: ", redact(source)));
    nb::object result;
    // The link test comes before the file test, so a relative path such as "youtube.com/x" is
    // taken for a link even if a file of that name exists. A missing file or a directory gets
    // UNCATEGORIZED without an error.
    if (truthy(is_youtube_url_step.call(self, source)))
        result = kind("AUDIO_LOADER");
    else if (is_regular_file(source))
        result = determine_loader_type_step.call(self, source);
    else
        result = kind("UNCATEGORIZED");
    log::debug(logger, cat("Successfully routed source: ", redact(source), " to loader type: ", plain_text(result)));
    nb::dict out;
    out[this_module.attr("LOADER_TYPE_KEY")] = result;
    return out;
}

// Creates one text loader and one image loader per router and keeps them for all its calls.
// Without them the last two probes of `determine_loader_type` have nothing to ask, so a subclass
// with its own constructor has to run this one as well.
void init_router(nb::handle self) {
    init_router_logger(this_module.get(), self);
    nb::setattr(self, names::txt_loader, this_module.attr("TXTLoader")());
    nb::setattr(self, names::image_loader, this_module.attr("ImageLoader")());
}

// The name is joined to its neighbours as adjacent string literals, so the argument has to be a
// literal and not a variable. `_is_json_elements` spells out its own signature because it takes a
// list.
#define VT_KEY_TEST_SIG(name) nb::sig("def " name "(self, data: dict[str, typing.Any]) -> bool")

void init(nb::module_ &m) {
    nb::object base = base_orv_router_class();
    m.attr("BaseORVRouter") = base;
    // The functions above read these attributes by exactly these names. One left out shows up only
    // when its branch runs: "JSON", for example, is not looked up until the table and the
    // delimited-text variants have failed to match.
    bind_names(m, "vorn_tavrine.model.loader_type", {"LOADER_TYPE_KEY", "LoaderType"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"PDF", "DOCX", "PPTX", "XLSX", "HTML"});
    m.attr("Element") = model::element_class();
    bind_names(m, "vorn_tavrine.loader.txt", {"TXTLoader"});
    bind_names(m, "vorn_tavrine.loader.image", {"ImageLoader"});
    bind_names(m, "vorn_tavrine.loader.csv.pandas_loader", {"CSV_VARIANTS"});
    bind_names(m, "vorn_tavrine.loader.json.json_elements_loader", {"JSON"});
    bind_names(m, "vorn_tavrine.loader.html.utils.html_utils", {"is_html_json"});
    bind_names(m, "vorn_tavrine.loader.video.video_loader_utils", {"is_supported_video_file"});
    bind_names(m, "vorn_multimodal.utils.audio_to_text_utils", {"get_audio_from_file_path"});
    log::bind_logger_manager(m);
    // Published for Python code; `is_youtube_url` does not read it.
    m.attr("_YOUTUBE_PATTERN") = re::compile_python(kYoutubePattern, re::IGNORECASE);

    // Held in a variable because the definitions are spread over several statements; they all have
    // to come before the closing `build`.
    ClassBuilder b(m, "LoaderRouter");
    b.base(base)
        .doc(
            "Routes a local file or a YouTube link to a loader kind: by link pattern, extension (any letter\n"
            "case), the keys of a \".json\" file, and the audio, video, image and text probes.")
        .def("__init__", &init_router, nb::sig("def __init__(self) -> None"),
             "Creates the router's logger and the text and image loaders it probes with.")
        .def("route", &route,
             nb::sig("def route(self, source: str, *args: typing.Any, **kwargs: typing.Any) -> dict[str, LoaderType]"),
             nb::arg("source"), nb::arg("args"), nb::arg("kwargs"),
             "{\"loader_type\": kind} for `source`: AUDIO_LOADER for a YouTube link, the kind of an existing\n"
             "regular file, else UNCATEGORIZED. Further arguments are ignored.")
        .def("_is_youtube_url", &is_youtube_url, nb::sig("def _is_youtube_url(self, source: str) -> bool"),
             nb::arg("source"), "Whether `_YOUTUBE_PATTERN` matches at the start of `source`.")
        .def("_determine_loader_type", &determine_loader_type,
             nb::sig("def _determine_loader_type(self, source: str) -> LoaderType"), nb::arg("source"),
             "The loader kind of an existing file: its extension (any letter case) for PDF, DOCX, PPTX, XLSX,\n"
             "HTML, the delimited-text variants and JSON, else the first probe that accepts it (audio,\n"
             "video, image, text), else UNCATEGORIZED.")
        .def("_determine_json_loader_type", &determine_json_loader_type,
             nb::sig("def _determine_json_loader_type(self, source: str) -> LoaderType"), nb::arg("source"),
             "The loader kind of a \".json\" file by its keys; TXT_LOADER for a file that does not parse\n"
             "(logged at info) or that no test recognises.");
    b.def("_is_trellan_scrape_json", &is_trellan_scrape_json, VT_KEY_TEST_SIG("_is_trellan_scrape_json"),
          nb::arg("data").none(),
          "A Trellan scrape file: mappings \"trellan_scrape_result\" and \"element_metadata\", and a\n"
          "non-empty \"content\" list of mappings in the former.");
    b.def("_is_trellan_json", &is_trellan_json, VT_KEY_TEST_SIG("_is_trellan_json"), nb::arg("data").none(),
          "A Trellan data file: a \"data\" list and a \"metadata\" mapping holding \"page\", \"page_size\",\n"
          "\"total_pages\", \"total_items\" and a \"source_integrity\" list.");
    b.def("_is_sorvia_json", &is_sorvia_json, VT_KEY_TEST_SIG("_is_sorvia_json"), nb::arg("data").none(),
          "A Sorvia page file: the keys \"source\" (a string), \"metadata\" (a mapping), \"fetched_at\" (a\n"
          "string), \"markdown\", \"json\" and \"html\".");
    b.def("_is_google_docs_json", &is_google_docs_json, VT_KEY_TEST_SIG("_is_google_docs_json"), nb::arg("data").none(),
          "A Google Docs document: \"documentId\" and a body with a \"content\" list, at the top level or in\n"
          "the \"documentTab\" of one of the top-level \"tabs\".");
    b.def("_is_json_elements", &is_json_elements,
          nb::sig("def _is_json_elements(self, elements: list[typing.Any]) -> bool"), nb::arg("elements").none(),
          "Whether every item converts to an `Element` (an empty list does).");
    b.build();
}

}  // namespace
}  // namespace vt::orv_router

VT_MODULE(vt::orv_router::kModule, vt::orv_router::init);

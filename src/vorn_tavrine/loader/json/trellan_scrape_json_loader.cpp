// `TrellanScrapeJSONLoader`: a Trellan scrape file (one scraped page as the
// Trellan scrape downloader saved it) into one table element per item of the
// scrape answer's "content" list, each under the page's own element metadata
// as the file holds it, with the item as a two-row `raw_table`.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/loader/json/service_record.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::json {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.json.trellan_scrape_json_loader";
const ModuleHandle this_module{kModule};
// Serves both as the key looked up in the file and as the exported TRELLAN_SCRAPE_RESULT_KEY. The
// error text in load spells the key out by itself and has to be changed along with it.
constexpr const char *kScrapeResultKey = "trellan_scrape_result";

namespace names {
const Name logger{"logger"}, get{"get"}, element_metadata{"element_metadata"}, content{"content"}, schema{"schema"},
    raw_table{"raw_table"}, scrape_result{kScrapeResultKey};
}  // namespace names

const Step resolve_columns_step{"_resolve_columns"};
const Step normalize_value_step{"_normalize_value"};

// Checks the layout of the whole file first and builds elements only afterwards, so a file with
// one bad part raises and yields no elements at all.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    log::info(logger, cat("Loading Trellan Scrape JSON from source: ", plain_text(source)));
    Parsed parsed = read_json_file(source, LongIntegers::mark);
    // `get` answers None for a missing key, and None fails the dict tests below, so an absent part
    // and one of the wrong type give the same error.
    nb::object get = parsed.value.attr(names::get);
    nb::object page_metadata = get(names::element_metadata.handle());
    if (!is_dict(page_metadata))
        raise(PyExc_ValueError, "Invalid Trellan Scrape JSON: element_metadata must be a dict");
    nb::object result = get(names::scrape_result.handle());
    if (!is_dict(result)) raise(PyExc_ValueError, "Invalid Trellan Scrape JSON: trellan_scrape_result must be a dict");
    nb::object content = get_item(result, names::content);
    // An empty list is refused together with a non-list, so column resolution below has at least
    // one item to work from.
    if (!is_list(content) || length(content) == 0)
        raise(PyExc_ValueError, "Invalid Trellan Scrape JSON: content must be a non-empty list");
    // Unlike the Trellan data loader, which drops entries that are not objects, this one refuses
    // the file: [{"a": 1}, "x"] raises because of the second item.
    for (nb::handle entry : content)
        if (!is_dict(entry)) raise(PyExc_ValueError, "Invalid Trellan Scrape JSON: every content item must be a dict");
    // The page metadata goes into the elements as the file holds it, so marked integers are
    // refused here field by field, with the key passed along to name the field. An unmarked file
    // skips the walk.
    if (parsed.marked) {
        for (auto [key, value] : nb::borrow<nb::dict>(page_metadata)) refuse_marked_integer(value, key);
    }
    // One column list is resolved over all items, so the tables of one page line up even where an
    // item lacks some keys.
    nb::object columns = resolve_columns_step.call(self, content, kwarg(kwargs, names::schema, nb::none()));

    // Each element gets a `raw_table` of its own from its item, so a page that already brings one
    // would collide with it. The test comes before any element is built and words the error as
    // Python does for a repeated keyword.
    if (dict_value(page_metadata, names::raw_table).is_valid())
        raise(PyExc_TypeError,
              "ElementMetadata() got multiple values for keyword argument 'raw_table': the "
              "file's element_metadata already holds it");
    // The callback ignores the item because the metadata belongs to the page; it still returns a
    // new copy per call, so that fields set for one element do not appear in the next.
    nb::list elements = record_table_elements(self, normalize_value_step, content, columns, parsed.marked,
                                              this_module.attr("Element"), this_module.attr("ElementMetadata"),
                                              [&](nb::handle) { return dict_copy(page_metadata); });
    log::info(logger, cat("Loaded ", std::to_string(Py_ssize_t(elements.size())),
                          " elements from source: ", plain_text(source)));
    return model::to_list_dict(elements);
}

// create_base_element_metadata is not bound here, as the metadata comes from the file. Element and
// ElementMetadata are looked up by name on this module during load, so they have to be present by
// then.
void init(nb::module_ &m) {
    bind_loader_classes(m);
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"validate_file_extension"});
    m.attr("TABLE") = model::structure::TABLE;
    // Exported from the same constant that load searches with, so Python code that writes or reads
    // such files can use the key without repeating it.
    m.attr("TRELLAN_SCRAPE_RESULT_KEY") = kScrapeResultKey;
    log::bind_logger_manager(m);

    nb::object load_fn =
        load_method(&load,
                    "One table element mapping per item of the scrape answer's \"content\" list in the Trellan scrape\n"
                    "file at `source`, in order, each with the file's \"element_metadata\" and `raw_table` [columns,\n"
                    "values]; `loaded_elements` is not read. A file of another layout is a ValueError.\n\n"
                    "Options (keyword arguments):\n"
                    "  schema (default None): the list of column names to show, in order (an empty list shows\n"
                    "    none); None shows every key of every item in first-seen order.");
    build_trellan_loader(m, this_module, "TrellanScrapeJSONLoader",
                         "Loads a Trellan scrape file into one table element per scraped content item.", load_fn,
                         "Trellan Scrape JSON Loader", false, resolve_columns_step, normalize_value_step);
}

}  // namespace
}  // namespace vt::loader::json

VT_MODULE(vt::loader::json::kModule, vt::loader::json::init);

// `GoogleDocsJSONLoader`: one Google Docs document, saved as the JSON of the
// Docs API's document resource, into element mappings, tab by tab and child
// tab by child tab: header, body and footer paragraphs with their named
// styles, list markers, links, mentions and footnotes written into the text;
// tables as Markdown with their raw grids (merged cells repeated, nested
// tables flattened); images downloaded into media items with image elements
// of their own. Every operation calls the next through `self`, so a subclass
// may replace any of them. Image downloads are plain GETs, one per image,
// bounded in size and in time as a whole and limited to http and https; a
// failed one is logged through the module's standard logger and skipped.
// A list level past the deepest one its list defines is shown as that one.
#include <string>
#include <string_view>

#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/deadline.hpp"
#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/table.hpp"
#include "core/url.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/json/json_file.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::google {
namespace {

// Turns a parsed Docs document into a flat list of elements by walking down through tabs,
// sections, paragraphs and tables. Each level hands on the tab's lookup maps, a base metadata
// record and a dict of extra keys that is copied before a level adds its own. One counter per
// document tab numbers list items across its header, footer and body sections, so the order of the
// walk affects the numbers. Paragraph text travels as a triple of text, media mappings and links,
// and media placeholders in the text tie it to the image elements made from the same mappings.
constexpr const char *kModule = "vorn_tavrine.loader.google.google_docs_json_loader";
const ModuleHandle this_module{kModule};
// Applies to the image body before encoding; base64 makes it about a third longer, so 20,971,520
// bytes become 27,962,028 characters. `init` publishes the value on the module, and the download
// reads it from there, not from this constant.
constexpr long long kMaxImageSizeBytes = 20 * 1024 * 1024;
// Bound of one image download as a whole: the request time-out bounds each
// wait for data only, which a peer sending one byte at a time never lets
// expire.
constexpr double kMaxImageDownloadSeconds = 300.0;
// The deepest nesting level a list can define (Google Docs defines nine).
constexpr long long kDeepestListLevel = 8;

namespace names {
// The step names here are looked up on `self` at each call, and the others mostly on this module.
// They must equal the names bound in `init`, since a mismatch shows up only at run time, as an
// AttributeError.
const Name extract_tab{"_extract_tab_elements"}, extract_document_tab{"_extract_document_tab_elements"},
    extract_section{"_extract_section_elements"}, extract_paragraph{"_extract_paragraph_elements"},
    extract_table{"_extract_table_element"}, build_grid{"_build_table_grid"}, fill_row{"_fill_row_into_grid"},
    extract_cell_text{"_extract_cell_text"}, process_paragraph_element{"_process_paragraph_element"},
    process_simple{"_process_simple_element"}, format_person{"_format_person_element"},
    format_rich_link{"_format_rich_link_element"}, format_text_run{"_format_text_run"},
    resolve_inline{"_resolve_inline_object"}, resolve_positioned{"_resolve_positioned_image"},
    resolve_embedded{"_resolve_embedded_object"}, build_image_text{"_build_image_element_text"},
    download{"_download_image_as_base64"}, resolve_footnote{"_resolve_footnote_text"},
    apply_bullet{"_apply_bullet_prefix"}, find_header_row{"_find_header_row_index"}, model_dump{"model_dump"},
    media_id{"media_id"}, image_title{"image_title"}, image_description{"image_description"}, rstrip{"rstrip"},
    strip{"strip"}, ElementMetadata{"ElementMetadata"}, Element{"Element"},
    create_base_element_metadata{"create_base_element_metadata"}, GOOGLE_DOCS{"GOOGLE_DOCS"},
    UNCATEGORIZED_TEXT{"UNCATEGORIZED_TEXT"}, DEFAULT_NAMED_STYLE{"_DEFAULT_NAMED_STYLE"}, replace{"replace"},
    UNORDERED_GLYPH_TYPES{"_UNORDERED_GLYPH_TYPES"}, PLACEHOLDER_EQUATION{"_PLACEHOLDER_EQUATION"},
    trim_table_empty_cells{"trim_table_empty_cells"}, pd{"pd"}, DataFrame{"DataFrame"}, to_markdown{"to_markdown"},
    SHEETS_CHART_BASE_URL{"_SHEETS_CHART_BASE_URL"}, format{"format"}, MediaType{"MediaType"}, IMAGE{"IMAGE"},
    MediaContentType{"MediaContentType"}, BASE64{"BASE64"}, Media{"Media"}, logger{"logger"}, warning{"warning"},
    requests{"requests"}, RequestException{"RequestException"}, MAX_IMAGE_SIZE_BYTES{"_MAX_IMAGE_SIZE_BYTES"},
    MAX_IMAGE_DOWNLOAD_SECONDS{"_MAX_IMAGE_DOWNLOAD_SECONDS"}, REQUEST_TIMEOUT_SECONDS{"_REQUEST_TIMEOUT_SECONDS"},
    is_redirect{"is_redirect"}, url{"url"}, headers{"headers"}, exceptions{"exceptions"},
    InvalidSchema{"InvalidSchema"}, get{"get"}, raise_for_status{"raise_for_status"}, iter_content{"iter_content"},
    decode{"decode"};
}  // namespace names

// The steps called once per paragraph or text run run directly while they
// are the class's own.
const Step build_paragraph_text_step{"_build_paragraph_text"};
const Step process_paragraph_element_step{"_process_paragraph_element"};
const Step format_text_run_step{"_format_text_run"};

// Makes a new dict per call, so a default handed to one caller is not shared with another.
nb::dict empty_dict() { return nb::dict(); }

// `mapping.get(key, {})`, `mapping.get(key, [])`, `mapping.get(key, "")`.
nb::object get_dict(nb::handle mapping, const char *key) { return get_item(mapping, key, empty_dict()); }
// As with `dict.get`, the default stands in only for an absent key. A key that is present with
// null gives None, and a loop over that fails.
nb::object get_list(nb::handle mapping, const char *key) { return get_item(mapping, key, nb::list()); }
nb::object get_str(nb::handle mapping, const char *key) { return get_item(mapping, key, nb::str("")); }

// Removes the newline with which the Docs API ends a paragraph, along with other trailing white
// space; leading space stays.
nb::object rstripped(nb::handle text) { return text.attr(names::rstrip)(); }

// The metadata of one element: the base record's dump, then the section's
// shared keys, then the element's own; a key given twice is a TypeError, as
// `ElementMetadata(**a, **b)` makes it.
nb::object element_metadata(nb::handle base, nb::handle shared_extra, nb::handle own) {
    // The dump is a new dict, so the base record, which all elements of the document share, is not
    // changed by the keys added below.
    nb::dict fields = nb::borrow<nb::dict>(base.attr(names::model_dump)());
    for (nb::handle group : {shared_extra, own}) {
        for (auto [key, value] : nb::borrow<nb::dict>(group)) {
            // Tested before the store, because a plain assignment would let the later group
            // silently overwrite a field of the base record or a key of the section.
            if (PyDict_Contains(fields.ptr(), key.ptr()) == 1)
                raise(PyExc_TypeError,
                      cat("ElementMetadata() got multiple values for keyword argument '", plain_text(key), "'"));
            fields[key] = value;
        }
    }
    return model::make_metadata(this_module.attr(names::ElementMetadata), fields);
}

// Takes the name of a module attribute, not the structure value itself: "TABLE" is looked up on
// this module. A string literal picks this overload; a structure that is already a Python object
// picks the one below.
nb::object element(nb::handle text, const char *structure_name, nb::handle metadata) {
    return model::build_element(this_module.attr(names::Element), text, this_module.attr(structure_name), metadata);
}

nb::object element(nb::handle text, nb::handle structure, nb::handle metadata) {
    return model::build_element(this_module.attr(names::Element), text, structure, metadata);
}

// Declared early because the paragraph walk below uses it before its definition.
nb::object paragraph_text(nb::handle self, nb::handle elements, nb::handle inline_objects, nb::handle footnotes);

// ------------------------------------------------------------------ walk --

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object document = json::read_json_file(source).value;
    nb::object base = this_module.attr(names::create_base_element_metadata)(metadata_source(source, kwargs),
                                                                            this_module.attr(names::GOOGLE_DOCS));
    // Title and id are added only when they hold something, so an untitled document yields
    // metadata without that key rather than with an empty value.
    nb::dict doc_extra;
    nb::object title = get_str(document, "title");
    if (truthy(title)) doc_extra["document_title"] = title;
    nb::object document_id = get_str(document, "documentId");
    if (truthy(document_id)) doc_extra["document_id"] = document_id;
    nb::list elements;
    // The walk only adds objects; the collector would rescan them all again and again.
    model::CollectorPause pause;
    nb::object tabs = get_list(document, "tabs");
    if (truthy(tabs)) {
        for (nb::handle tab : nb::iter(tabs))
            for (nb::handle e : nb::iter(self.attr(names::extract_tab)(tab, base, doc_extra))) elements.append(e);
    } else {
        // A document without tabs holds `body`, `headers` and the other maps at its top level
        // under the same keys as a `documentTab`, so the same step can read it as it is.
        elements = to_list(self.attr(names::extract_document_tab)(document, base, doc_extra));
    }
    nb::list result;
    // Anything but a non-empty list is ignored, None included. The items go into a new list, so
    // the caller's list does not grow.
    if (PyList_Check(loaded_elements.ptr()) && PyList_GET_SIZE(loaded_elements.ptr()) > 0)
        for (nb::handle e : loaded_elements) result.append(e);
    // Only the new elements are converted to mappings. Earlier ones are passed on as they came,
    // which is why the conversion runs before the two groups are joined.
    for (nb::handle e : model::to_list_dict(elements)) result.append(e);
    return result;
}

nb::list extract_tab_elements(nb::handle self, nb::handle tab, nb::handle base, nb::handle doc_extra) {
    // The depth of child tabs is set by the file and each level is a nested call. The guard lives
    // until this level returns, so it spans the calls for the children.
    RecursionGuard guard(" while walking the tabs of a Google Docs document");
    nb::object title = get_str(get_dict(tab, "tabProperties"), "title");
    // A copy, because `doc_extra` is also handed to the sibling and child tabs, and a title stored
    // in it would turn up on their elements.
    nb::dict tab_extra = nb::borrow<nb::dict>(PyDict_Copy(doc_extra.ptr()));
    if (truthy(title)) tab_extra["tab_title"] = title;
    nb::list result = to_list(self.attr(names::extract_document_tab)(get_dict(tab, "documentTab"), base, tab_extra));
    // Children get `doc_extra`, not `tab_extra`: a child without a title then has no `tab_title`,
    // instead of its parent's. Their elements follow those of the parent tab.
    for (nb::handle child : nb::iter(get_list(tab, "childTabs")))
        for (nb::handle e : nb::iter(self.attr(names::extract_tab)(child, base, doc_extra))) result.append(e);
    return result;
}

nb::list extract_document_tab_elements(nb::handle self, nb::handle doc, nb::handle base, nb::handle shared_extra) {
    nb::object style = get_dict(doc, "documentStyle");
    nb::object inline_objects = get_dict(doc, "inlineObjects"), positioned = get_dict(doc, "positionedObjects"),
               footnotes = get_dict(doc, "footnotes"), lists = get_dict(doc, "lists"),
               headers = get_dict(doc, "headers"), footers = get_dict(doc, "footers");
    nb::object body = get_list(get_dict(doc, "body"), "content");
    bool first_page = truthy(get_item(style, "useFirstPageHeaderFooter", nb::bool_(false)));
    bool even_page = truthy(get_item(style, "useEvenPageHeaderFooter", nb::bool_(false)));
    // Made once per document tab and handed to each section, so a list that goes on in another
    // section keeps counting, while the next tab starts again at 1.
    nb::object counters = import_attr("collections", "Counter")();
    nb::list header_elements, footer_elements;
    struct Section {
        const char *id_key;
        bool header;
        bool enabled;
        const char *variant;
    };
    // The table fixes the order of the output: default, first-page, then even-page variants.
    // Headers and footers go into separate lists, so the footers can be walked here before the
    // body and still be placed after it.
    const Section sections[] = {
        {"defaultHeaderId", true, true, "_SECTION_VARIANT_DEFAULT"},
        {"defaultFooterId", false, true, "_SECTION_VARIANT_DEFAULT"},
        {"firstPageHeaderId", true, first_page, "_SECTION_VARIANT_FIRST_PAGE"},
        {"firstPageFooterId", false, first_page, "_SECTION_VARIANT_FIRST_PAGE"},
        {"evenPageHeaderId", true, even_page, "_SECTION_VARIANT_EVEN_PAGE"},
        {"evenPageFooterId", false, even_page, "_SECTION_VARIANT_EVEN_PAGE"},
    };
    for (const Section &s : sections) {
        // A document may keep the ids of first-page or even-page sections while the option is off;
        // those sections are left out because they are not in use.
        if (!s.enabled) continue;
        nb::object id = get_item(style, s.id_key, nb::none());
        if (!truthy(id)) continue;
        // An id without an entry in the map gives empty content, and so no elements, rather than
        // an error.
        nb::object content = get_list(get_item(s.header ? headers : footers, id, empty_dict()), "content");
        // Copied per section, since the body is walked later with the same `shared_extra` and must
        // not carry a `section_variant`.
        nb::dict extra = nb::borrow<nb::dict>(PyDict_Copy(shared_extra.ptr()));
        extra["section_variant"] = this_module.attr(s.variant);
        nb::object found =
            self.attr(names::extract_section)(content, inline_objects, positioned, footnotes, lists, counters, base,
                                              this_module.attr(s.header ? "HEADER" : "FOOTER"), extra);
        for (nb::handle e : nb::iter(found)) (s.header ? header_elements : footer_elements).append(e);
    }
    nb::object body_elements =
        self.attr(names::extract_section)(body, inline_objects, positioned, footnotes, lists, counters, base,
                                          this_module.attr(names::UNCATEGORIZED_TEXT), shared_extra);
    // This is the same Python list as `header_elements`, not a copy, so the appends below extend
    // that one too; it is not read again.
    nb::list result = header_elements;
    for (nb::handle e : nb::iter(body_elements)) result.append(e);
    for (nb::handle e : footer_elements) result.append(e);
    return result;
}

nb::list extract_section_elements(nb::handle self, nb::handle content, nb::handle inline_objects, nb::handle positioned,
                                  nb::handle footnotes, nb::handle lists, nb::handle counters, nb::handle base,
                                  nb::handle structure, nb::handle shared_extra) {
    // A table of contents calls this step again for its own content, so the depth depends on the
    // file, as with child tabs.
    RecursionGuard guard(" while walking a section of a Google Docs document");
    nb::list result;
    for (nb::handle item_ : nb::iter(content)) {
        // The kinds are told apart by which key is present, and the first hit decides. An item
        // with none of the known keys is passed over without an error.
        if (contains(item_, nb::str("sectionBreak"))) continue;
        if (contains(item_, nb::str("paragraph"))) {
            for (nb::handle e : nb::iter(self.attr(names::extract_paragraph)(
                     subscript(item_, nb::str("paragraph")), inline_objects, positioned, footnotes, lists, counters,
                     base, structure, shared_extra)))
                result.append(e);
        } else if (contains(item_, nb::str("table"))) {
            // The section's structure is not handed on: a table inside a header is labelled TABLE
            // as well, with the header's extra keys. A blank table comes back as None and leaves
            // no element.
            nb::object table =
                self.attr(names::extract_table)(subscript(item_, nb::str("table")), inline_objects, positioned,
                                                footnotes, lists, counters, base, shared_extra);
            if (!table.is_none()) result.append(table);
        } else if (contains(item_, nb::str("tableOfContents"))) {
            // The content of a table of contents has the same shape as a section's, so it goes
            // through the same step and its entries take the structure of the surrounding section.
            nb::object toc = get_list(subscript(item_, nb::str("tableOfContents")), "content");
            for (nb::handle e : nb::iter(self.attr(names::extract_section)(
                     toc, inline_objects, positioned, footnotes, lists, counters, base, structure, shared_extra)))
                result.append(e);
        }
    }
    return result;
}

// ------------------------------------------------------------ paragraphs --

nb::list extract_paragraph_elements(nb::handle self, nb::handle paragraph, nb::handle inline_objects,
                                    nb::handle positioned, nb::handle footnotes, nb::handle lists, nb::handle counters,
                                    nb::handle base, nb::handle structure, nb::handle shared_extra) {
    nb::object style = get_dict(paragraph, "paragraphStyle");
    // The style is recorded even when the document leaves it out; the module's default name then
    // stands in.
    nb::object named_style = get_item(style, "namedStyleType", this_module.attr(names::DEFAULT_NAMED_STYLE));
    nb::object heading_id = get_str(style, "headingId");
    nb::object built = paragraph_text(self, get_list(paragraph, "elements"), inline_objects, footnotes);
    nb::object text = item(built, 0);
    nb::list media = to_list(item(built, 1));
    nb::object links = item(built, 2);
    // Floating objects are not among the paragraph's elements but listed by id, so their
    // placeholders are joined at the end. This happens before the trailing space is cut: "Hello\n"
    // with one image gives "Hello\n[id]".
    for (nb::handle id : nb::iter(get_list(paragraph, "positionedObjectIds"))) {
        nb::object resolved = self.attr(names::resolve_positioned)(id, positioned);
        nb::object placeholder = item(resolved, 0);
        // None means nothing can be shown, as after a failed download. A linked chart has a
        // placeholder but no mapping, so it extends the text without adding an image element.
        if (placeholder.is_none()) continue;
        text = text + placeholder;
        nb::object mapping = item(resolved, 1);
        if (!mapping.is_none()) media.append(mapping);
    }
    text = rstripped(text);
    // Leaves before the bullet step, so an empty list item does not use up a number. No image is
    // lost here, since the class's own steps return a media mapping only together with a
    // placeholder in the text.
    if (!truthy(text)) return nb::list();
    nb::object bullet = get_item(paragraph, "bullet", nb::none());
    bool listed = !bullet.is_none() && truthy(bullet);
    // Has to run once per listed paragraph, because a numbered marker advances the shared counter.
    if (listed) text = self.attr(names::apply_bullet)(text, bullet, lists, counters);
    nb::dict own;
    own["named_style_type"] = named_style;
    if (truthy(heading_id)) own["heading_id"] = heading_id;
    // The level is recorded as the document gives it, even where the marker step caps it for
    // display.
    if (listed) {
        own["list_id"] = get_str(bullet, "listId");
        own["list_nesting_level"] = get_item(bullet, "nestingLevel", nb::int_(0));
    }
    if (length(media) > 0) own["media"] = media;
    if (truthy(links)) own["links"] = links;
    nb::list images;
    // Each mapping gets an element with a one-item `media` list. Only the base and section keys go
    // with it; style, list and link keys stay with the text element.
    for (nb::handle mapping : media) {
        nb::dict image_own;
        nb::list one;
        one.append(mapping);
        image_own["media"] = one;
        images.append(element(self.attr(names::build_image_text)(mapping), "IMAGE",
                              element_metadata(base, shared_extra, image_own)));
    }
    // Finds out whether anything but images is left. "[m1] [m2]" shrinks to a blank, so only the
    // image elements are returned; "See [m1]" leaves "See", so the text element is kept with its
    // placeholder. Chart links have no mapping and count as text.
    nb::object real = text;
    for (nb::handle mapping : media)
        real = real.attr(names::replace)(str(cat("[", plain_text(subscript(mapping, names::media_id)), "]")), "");
    if (!truthy(real.attr(names::strip)())) return images;
    nb::list result;
    // The text goes first and its images follow. An image therefore appears twice: in the `media`
    // of this element and in an element of its own.
    result.append(element(text, structure, element_metadata(base, shared_extra, own)));
    for (nb::handle e : images) result.append(e);
    return result;
}

// Three kinds of marker can result: a dash when the list gives no definition for the level, the
// level's symbol for an unordered one, and a running number otherwise. Only the last touches the
// counters.
nb::object apply_bullet_prefix(nb::handle, nb::handle text, nb::handle bullet, nb::handle lists, nb::handle counters) {
    nb::object list_id = get_str(bullet, "listId");
    nb::object level_obj = get_item(bullet, "nestingLevel", nb::int_(0));
    // An unknown list id ends in an empty list of levels, so `defined` is 0 and the item takes the
    // dash branch below.
    nb::object levels = get_list(get_dict(get_item(lists, list_id, empty_dict()), "listProperties"), "nestingLevels");
    // A level past the deepest one the list defines (past the deepest a list
    // can define, for a list that defines none) is shown as that one: the
    // indentation of a level from the file is never larger than a list's.
    const long long defined = static_cast<long long>(length(levels));
    const long long deepest = defined > 0 ? defined - 1 : kDeepestListLevel;
    int overflow = 0;
    long long level = as_long_long(level_obj, overflow);
    // A number past 64 bits is judged by its sign alone: a large one becomes the deepest level, a
    // large negative one -1, which gives a dash without indentation.
    if (overflow) level = overflow > 0 ? deepest : -1;
    // With three defined levels, level 5 becomes 2. The Python number is replaced as well because
    // it is part of the counter key, so the item goes on with the numbering of the level it is
    // shown at.
    if (level > deepest) {
        level = deepest;
        level_obj = nb::int_(level);
    }
    std::string indent;
    // Two spaces per level; a negative level adds none.
    for (long long i = 0; i < level; ++i) indent += "  ";
    // Also keeps the lookup below in range. A list without definitions lands here with its
    // indentation: level 2 gives four spaces, then the dash.
    if (level < 0 || level >= defined) return str(cat(indent, "- ", to_utf8(text)));
    nb::object definition = item(levels, static_cast<Py_ssize_t>(level));
    nb::object glyph_type = get_str(definition, "glyphType");
    if (contains(this_module.attr(names::UNORDERED_GLYPH_TYPES), glyph_type)) {
        // The symbol comes from the level's definition, and a dash stands in when there is none.
        // The counters are left alone, so unordered items do not disturb a numbered level.
        std::string symbol = to_utf8(get_str(definition, "glyphSymbol"));
        if (symbol.empty()) symbol = "-";
        return str(cat(indent, symbol, " ", to_utf8(text)));
    }
    // Each pair of list and level has its own count: its first item gets 1, the next 2, whatever
    // stands between them. The glyph type does not shape the number, so lettered or Roman levels
    // are shown in decimal too.
    nb::object key = nb::make_tuple(list_id, level_obj);
    nb::object next = get_item(counters, key, nb::int_(0)) + nb::int_(1);
    set_item(counters, key, next);
    return str(cat(indent, plain_text(next), ". ", to_utf8(text)));
}

// --------------------------------------------------------- paragraph text --

struct Fragment {
    // Media and link are None when the element has none. The members start out as null objects,
    // not None, so a fragment has to be filled before it is read.
    nb::object text, media, link;
};

// `url` is set only for a link that leads out of the document; it is what ends up in the
// paragraph's list of links.
struct RunText {
    nb::object text, url;
};

RunText format_text_run_direct(nb::handle run);

// Picks the handler by the key the element carries. It returns a plain struct so that the usual
// path builds no Python tuple; `process_paragraph_element` wraps it for Python callers.
Fragment process_element(nb::handle self, nb::handle e, nb::handle inline_objects, nb::handle footnotes) {
    if (contains(e, nb::str("textRun"))) {
        nb::object run = subscript(e, nb::str("textRun"));
        // When a subclass has its own `_format_text_run`, the call goes through Python and must
        // give back a pair; otherwise the C++ function is called directly with the same result.
        if (format_text_run_step.is_own(self)) {
            RunText formatted = format_text_run_direct(run);
            return {formatted.text, nb::none(), formatted.url};
        }
        nb::object pair = format_text_run_step.call(self, run);
        return {item(pair, 0), nb::none(), item(pair, 1)};
    }
    if (contains(e, nb::str("inlineObjectElement"))) {
        nb::object pair = self.attr(names::resolve_inline)(e, inline_objects);
        nb::object placeholder = item(pair, 0);
        // An image that could not be loaded becomes empty text, so the rest of the paragraph is
        // kept and no mapping is recorded without a placeholder.
        if (!truthy(placeholder)) return {nb::str(""), nb::none(), nb::none()};
        return {placeholder, item(pair, 1), nb::none()};
    }
    if (contains(e, nb::str("footnoteReference"))) {
        nb::object reference = subscript(e, nb::str("footnoteReference"));
        // The footnote's text is put right where the reference stands, since the footnotes have no
        // section of their own in the output.
        return {self.attr(names::resolve_footnote)(get_str(reference, "footnoteId"),
                                                   get_str(reference, "footnoteNumber"), footnotes),
                nb::none(), nb::none()};
    }
    // Takes the remaining kinds. Unknown ones come back as empty text, so they vanish from the
    // paragraph instead of stopping the load.
    nb::object pair = self.attr(names::process_simple)(e);
    return {item(pair, 0), nb::none(), item(pair, 1)};
}

// The form that Python code sees. A subclass that extends the step gets this tuple from the base
// method and must return the same three parts.
nb::tuple process_paragraph_element(nb::handle self, nb::handle e, nb::handle inline_objects, nb::handle footnotes) {
    Fragment f = process_element(self, e, inline_objects, footnotes);
    return nb::make_tuple(f.text, f.media, f.link);
}

nb::tuple build_paragraph_text(nb::handle self, nb::handle elements, nb::handle inline_objects, nb::handle footnotes) {
    std::string text;
    nb::list media, links;
    // Asked once per paragraph rather than per element, as the answer depends on `self` and not on
    // the element.
    const bool own = process_paragraph_element_step.is_own(self);
    for (nb::handle e : nb::iter(elements)) {
        Fragment f;
        if (own) {
            f = process_element(self, e, inline_objects, footnotes);
        } else {
            nb::object triple = process_paragraph_element_step.call(self, e, inline_objects, footnotes);
            f = {item(triple, 0), item(triple, 1), item(triple, 2)};
        }
        // An override may return None or empty text. Media and links are collected in document
        // order, and a URL that occurs twice is listed twice.
        if (truthy(f.text)) text += to_utf8(f.text);
        if (!f.media.is_none()) media.append(f.media);
        if (truthy(f.link)) links.append(f.link);
    }
    return nb::make_tuple(str(text), media, links);
}

// `self._build_paragraph_text(...)`, directly while it is the class's own.
nb::object paragraph_text(nb::handle self, nb::handle elements, nb::handle inline_objects, nb::handle footnotes) {
    // The triple is the same on both ways. The direct call saves the lookup, which matters because
    // paragraphs in table cells come through here too.
    if (build_paragraph_text_step.is_own(self)) return build_paragraph_text(self, elements, inline_objects, footnotes);
    return build_paragraph_text_step.call(self, elements, inline_objects, footnotes);
}

// Only a rich link gives a URL here; the mail address of a person stays in the text. The pair of
// the rich link step goes through `tuple`, so an override may return a list. Breaks and other
// kinds without text end as empty text.
nb::tuple process_simple_element(nb::handle self, nb::handle e) {
    if (contains(e, nb::str("person")))
        return nb::make_tuple(self.attr(names::format_person)(subscript(e, nb::str("person"))), nb::none());
    if (contains(e, nb::str("richLink")))
        return nb::borrow<nb::tuple>(
            builtin("tuple")(self.attr(names::format_rich_link)(subscript(e, nb::str("richLink")))));
    if (contains(e, nb::str("equation")))
        return nb::make_tuple(this_module.attr(names::PLACEHOLDER_EQUATION), nb::none());
    if (contains(e, nb::str("horizontalRule"))) return nb::make_tuple(nb::str("---"), nb::none());
    return nb::make_tuple(nb::str(""), nb::none());
}

// The id of an internal link's target: the mapping's "id" when the mapping
// is not empty, else the flat id field.
nb::object internal_target(nb::handle link, const char *nested, const char *flat) {
    // {"heading": {"id": "h1"}} and {"headingId": "h1"} both give "h1". A nested mapping that is
    // not empty but lacks an id gives None; the flat field is not asked then.
    nb::object target = get_dict(link, nested);
    if (truthy(target)) return get_item(target, "id", nb::none());
    return get_item(link, flat, nb::none());
}

RunText format_text_run_direct(nb::handle run) {
    nb::object content = get_str(run, "content");
    nb::object link = get_dict(get_dict(run, "textStyle"), "link");
    // A run of blanks is returned unchanged even when it is linked, since a link with a blank
    // label would show nothing.
    if (!truthy(link) || !truthy(content.attr(names::strip)())) return {content, nb::none()};
    // The last run of a paragraph carries its newline, which would split the label: "Site\n"
    // linked to u becomes "[Site](u)". Only newlines are cut; trailing spaces stay in the label.
    std::string display = to_utf8(content);
    while (!display.empty() && display.back() == '\n') display.pop_back();
    nb::object url = get_item(link, "url", nb::none());
    // An outside URL has precedence over internal targets and is the only kind also handed back as
    // a link.
    if (truthy(url)) return {str(cat("[", display, "](", to_utf8(url), ")")), url};
    // The first target that is not empty wins, in the order tab, heading, bookmark. It is written
    // as a fragment such as "[Intro](#h1)" with None as URL, so internal jumps do not enter the
    // paragraph's `links`.
    for (nb::object id : {get_item(link, "tabId", nb::none()), internal_target(link, "heading", "headingId"),
                          internal_target(link, "bookmark", "bookmarkId")})
        if (truthy(id)) return {str(cat("[", display, "](#", plain_text(id), ")")), nb::none()};
    // A link with no target of a known kind is treated as plain text, here with its newline still
    // in place.
    return {content, nb::none()};
}

nb::tuple format_text_run(nb::handle, nb::handle run) {
    RunText formatted = format_text_run_direct(run);
    return nb::make_tuple(formatted.text, formatted.url);
}

nb::str format_person_element(nb::handle, nb::handle person) {
    nb::object properties = get_dict(person, "personProperties");
    std::string name = to_utf8(get_str(properties, "name")), email = to_utf8(get_str(properties, "email"));
    if (!name.empty() && !email.empty()) return str(cat(name, " <", email, ">"));
    // Reached when at least one part is missing: the other stands alone, and with neither the
    // result is empty text.
    return str(name.empty() ? email : name);
}

nb::tuple format_rich_link_element(nb::handle, nb::handle rich_link) {
    nb::object properties = subscript(rich_link, nb::str("richLinkProperties"));
    nb::object uri = subscript(properties, nb::str("uri"));
    nb::object title = get_item(properties, "title", nb::none());
    // Without a title the URI serves as its own label, which gives "[uri](uri)".
    std::string display = truthy(title) ? plain_text(title) : plain_text(uri);
    return nb::make_tuple(str(cat("[", display, "](", plain_text(uri), ")")), uri);
}

nb::str resolve_footnote_text(nb::handle, nb::handle footnote_id, nb::handle footnote_number, nb::handle footnotes) {
    // An unknown footnote id gives an empty mapping, so the loop finds nothing and the reference
    // disappears from the text.
    nb::object footnote = get_item(footnotes, footnote_id, empty_dict());
    std::string body;
    for (nb::handle structural : nb::iter(get_list(footnote, "content"))) {
        if (!contains(structural, nb::str("paragraph"))) continue;
        // Only the raw content of text runs is taken, so links in a footnote lose their targets
        // and images are left out. Paragraphs stay apart through the newline that ends their last
        // run.
        for (nb::handle e : nb::iter(get_list(subscript(structural, nb::str("paragraph")), "elements")))
            if (contains(e, nb::str("textRun"))) body += to_utf8(get_str(subscript(e, nb::str("textRun")), "content"));
    }
    // The trim drops the last paragraph's newline, which would otherwise stand before the closing
    // bracket: number 1 with "See p. 3\n" gives "[^1: See p. 3]".
    nb::object trimmed = rstripped(str(body));
    if (!truthy(trimmed)) return nb::str("");
    if (truthy(footnote_number)) return str(cat("[^", plain_text(footnote_number), ": ", to_utf8(trimmed), "]"));
    return str(cat("[", to_utf8(trimmed), "]"));
}

// ----------------------------------------------------------------- tables --

nb::list build_table_grid(nb::handle self, nb::handle table, nb::handle inline_objects, nb::handle positioned,
                          nb::handle footnotes, nb::handle lists, nb::handle counters) {
    // A nested table comes back here by way of the row and cell steps, so the guard has to span
    // the whole grid and not just one row.
    RecursionGuard guard(" while reading a nested table of a Google Docs document");
    nb::object rows = get_list(table, "tableRows");
    // The row count is the one the document declares, while the width is measured as the largest
    // number of cells in a row. Declared rows without an entry remain blank.
    nb::object declared_rows = get_item(table, "rows", nb::int_(0));
    int overflow = 0;
    long long n_rows = as_long_long(declared_rows, overflow);
    const bool too_many = overflow > 0;  // a count past 64 bits; one below zero (of any size) makes no rows
    if (n_rows < 0) n_rows = 0;
    long long n_cols = 0;
    for (nb::handle row : nb::iter(rows)) n_cols = std::max<long long>(n_cols, length(get_list(row, "tableCells")));
    // A grid row costs its list even without cells, so a row counts as one cell at least.
    const unsigned long long row_cost = static_cast<unsigned long long>(std::max<long long>(n_cols, 1));
    // A count past 64 bits does not fit `n_rows`, so it is refused with the original number before
    // the ordinary size check could work with a wrong one.
    if (too_many) refuse_grid_rows(declared_rows, row_cost, "a Google Docs table");
    // Must come before the loops below, which allocate a list per row and a slot per cell from
    // numbers that the file supplies.
    check_grid_size(static_cast<unsigned long long>(n_rows), row_cost, "a Google Docs table");
    nb::list grid;
    for (long long i = 0; i < n_rows; ++i) {
        // Each row needs a list of its own; if one were shared, a write to one row would show in
        // all.
        nb::list row;
        for (long long j = 0; j < n_cols; ++j) row.append(nb::str(""));
        grid.append(row);
    }
    // Maps (row, column) to the text of a merged cell that reaches down from above. It lives as
    // long as the grid, and the rows must be filled from top to bottom for the entries to be there
    // when needed.
    nb::dict carry;
    long long index = 0;
    for (nb::handle row : nb::iter(rows)) {
        // The step works by changing `grid` and `carry` in place; its return value is not used.
        self.attr(names::fill_row)(row, index, n_rows, n_cols, grid, carry, inline_objects, positioned, footnotes,
                                   lists, counters);
        ++index;
    }
    return grid;
}

// A cell's span as far as it can reach: at least 1, at most the grid's
// `edge` (a span past the edge covers up to it), whatever the size of the
// integer; anything but an integer is the conversion's own error.
long long span_within(nb::handle value, long long edge) {
    // With an edge of 4, a span of 0 becomes 1, 3 stays 3 and 10 becomes 4. An edge of 0 is raised
    // to 1, so a cell covers at least its own place.
    const long long reach = std::max<long long>(edge, 1);
    return std::max<long long>(clamped_long_long(value, reach), 1);
}

void fill_row_into_grid(nb::handle self, nb::handle row, long long row_idx, long long n_rows, long long n_cols,
                        nb::handle grid, nb::handle carry, nb::handle inline_objects, nb::handle positioned,
                        nb::handle footnotes, nb::handle lists, nb::handle counters) {
    // Marks the columns that an earlier cell of this row already filled by its column span.
    std::vector<bool> covered(static_cast<size_t>(std::max<long long>(n_cols, 0)), false);
    // Counts cell entries, and moves on for covered ones too: the loop takes each entry as one
    // grid column, so a merged cell's hidden entries keep the later cells in line.
    long long j = 0;
    auto write = [&](long long r, long long c, nb::handle text) {
        // The document's row entries past `rows` have no grid row: an IndexError, as indexing gives it.
        set_item(subscript(grid, nb::int_(r)), nb::int_(c), text);
    };
    for (nb::handle cell : nb::iter(get_list(row, "tableCells"))) {
        nb::object position = nb::make_tuple(row_idx, j);
        // Tells a missing entry from an empty text. A blank merged cell thus still claims the
        // places below it, and their own content is not read.
        nb::object carried = item_if_present(carry, position);
        if (carried.is_valid()) {
            // An entry serves one position only and is removed once taken; the text from above
            // then wins over whatever the covered cell holds.
            PyDict_DelItem(carry.ptr(), position.ptr());
            write(row_idx, j, carried);
        } else if (!(j < n_cols && covered[static_cast<size_t>(j)])) {
            // Reached only for a cell that is neither carried nor covered. The text is made once
            // and reused for the whole merged area, which matters because making it can download
            // images.
            nb::object text = self.attr(names::extract_cell_text)(get_list(cell, "content"), inline_objects, positioned,
                                                                  footnotes, lists, counters);
            nb::object style = get_dict(cell, "tableCellStyle");
            const long long col_span = span_within(get_item(style, "columnSpan", nb::int_(1)), n_cols);
            const long long row_span = span_within(get_item(style, "rowSpan", nb::int_(1)), n_rows);
            // A cell at (0, 1) spanning two columns and two rows in a 3 by 3 grid is written to
            // (0, 1) and (0, 2), marks column 2 as covered and leaves (1, 1) and (1, 2) in
            // `carry`.
            for (long long c = j; c < j + col_span && c < n_cols; ++c) {
                write(row_idx, c, text);
                if (c != j) covered[static_cast<size_t>(c)] = true;
            }
            // Starts at the next row, since this one is written already. The bounds keep entries
            // for rows or columns outside the grid out of `carry`.
            for (long long dr = 1; dr < row_span && row_idx + dr < n_rows; ++dr)
                for (long long dc = 0; dc < col_span && j + dc < n_cols; ++dc)
                    set_item(carry, nb::make_tuple(row_idx + dr, j + dc), text);
        }
        ++j;
    }
}

nb::str extract_cell_text(nb::handle self, nb::handle content, nb::handle inline_objects, nb::handle positioned,
                          nb::handle footnotes, nb::handle lists, nb::handle counters) {
    std::string text;
    bool any = false;
    // Puts a newline between parts only, so skipped blank paragraphs leave no empty lines at the
    // start, in the middle or at the end.
    auto add = [&](const std::string &part) {
        if (any) text += "\n";
        text += part;
        any = true;
    };
    for (nb::handle structural : nb::iter(content)) {
        if (contains(structural, nb::str("paragraph"))) {
            // Only the text of the triple is used in a cell. The bullet step is not called either,
            // so list items in a table appear without a marker.
            nb::object built = paragraph_text(self, get_list(subscript(structural, nb::str("paragraph")), "elements"),
                                              inline_objects, footnotes);
            std::string part = to_utf8(rstripped(item(built, 0)));
            if (!part.empty()) add(part);
        } else if (contains(structural, nb::str("table"))) {
            // Calls the grid step for the inner table, and so recursively for tables inside that
            // one. Each level is reduced to text before the outer cell sees it.
            nb::object grid = self.attr(names::build_grid)(subscript(structural, nb::str("table")), inline_objects,
                                                           positioned, footnotes, lists, counters);
            nb::object trimmed = this_module.attr(names::trim_table_empty_cells)(grid);
            // An inner table that is blank throughout adds nothing, not even a line.
            if (length(trimmed) == 0) continue;
            std::string joined;
            bool first_row = true;
            for (nb::handle row : nb::iter(trimmed)) {
                // Rows are split by newlines and cells by " | ": [["a", "b"], ["c", "d"]] becomes
                // "a | b\nc | d". The newlines are turned into "<br>" later, when the outer table
                // is written as Markdown.
                if (!first_row) joined += "\n";
                first_row = false;
                bool first_cell = true;
                for (nb::handle cell : nb::iter(row)) {
                    if (!first_cell) joined += " | ";
                    first_cell = false;
                    joined += to_utf8(cell);
                }
            }
            add(joined);
        }
    }
    return str(text);
}

// Counts positions among the rows as the document has them, before blank ones are trimmed; the
// caller translates the result. No flag and a flag on the first row both give 0, which is fine as
// the first row is the header in either case.
long long find_header_row_index(nb::handle, nb::handle table) {
    long long index = 0;
    for (nb::handle row : nb::iter(get_list(table, "tableRows"))) {
        if (truthy(get_item(get_dict(row, "tableRowStyle"), "tableHeader", nb::bool_(false)))) return index;
        ++index;
    }
    return 0;
}

nb::object extract_table_element(nb::handle self, nb::handle table, nb::handle inline_objects, nb::handle positioned,
                                 nb::handle footnotes, nb::handle lists, nb::handle counters, nb::handle base,
                                 nb::handle shared_extra) {
    // Both forms of the grid are needed further down: the full one to find the flagged row by its
    // document position, the trimmed one for the output.
    nb::object grid = self.attr(names::build_grid)(table, inline_objects, positioned, footnotes, lists, counters);
    nb::list trimmed = as_list(this_module.attr(names::trim_table_empty_cells)(grid));
    if (length(trimmed) == 0) return nb::none();
    // The flagged row counted among the document's rows, mapped onto the
    // trimmed grid: the trimmed row that came from it, so that blank rows
    // trimmed away above it do not shift it.
    long long flagged = as_long_long(self.attr(names::find_header_row)(table));
    long long header = 0;
    {
        // `kept` counts the rows with text above the flagged one. For a blank row, a title row and
        // a flagged third row, `flagged` is 2 and `kept` reaches 1, so the header is row 1 of the
        // trimmed grid.
        long long kept = 0, position = 0;
        bool found = false;
        for (nb::handle row : nb::iter(grid)) {
            bool blank = true;
            for (nb::handle cell : nb::iter(row))
                if (truthy(cell.attr(names::strip)())) {
                    blank = false;
                    break;
                }
            if (position == flagged) {
                // A flagged row without text does not survive the trimming, so there is nothing to
                // map to and the first remaining row becomes the header.
                if (!blank) {
                    header = kept;
                    found = true;
                }
                break;
            }
            if (!blank) ++kept;
            ++position;
        }
        // Also keeps the index valid if the trimmed grid has fewer rows than were counted here.
        if (!found || header >= length(trimmed)) header = 0;
    }
    // The rows as the Markdown shows them: a line break inside a cell (several
    // paragraphs, a nested table's rows) is written "<br>", so that a cell
    // stays on its row's one line; "|" is escaped by the table helper.
    nb::list shown;
    // Works on new lists, so `raw_table` keeps its real line breaks.
    for (nb::handle row : trimmed) {
        nb::list cells;
        for (nb::handle cell : nb::iter(row))
            cells.append(contains(cell, nb::str("\n")) ? cell.attr(names::replace)("\n", "<br>") : nb::borrow(cell));
        shown.append(cells);
    }
    // The header leads the Markdown wherever it stood: with header 1, rows 0, 1, 2 are written as
    // 1, 0, 2. `raw_table` keeps the order of the document.
    nb::object header_row = item(shown, static_cast<Py_ssize_t>(header));
    nb::list data_rows, rows;
    rows.append(header_row);
    // `data_rows` fills the frame, while `rows` repeats the same cells with the header in front
    // for the Markdown helper, so the two have to be filled in the same order.
    for (Py_ssize_t i = 0; i < length(shown); ++i) {
        if (i == header) continue;
        data_rows.append(item(shown, i));
        rows.append(item(shown, i));
    }
    check_table_text(trimmed, "a Google Docs table");
    nb::object constructor = this_module.attr(names::pd).attr(names::DataFrame);
    nb::str markdown;
    if (length(data_rows) > 0) {
        // The header cells become the column labels, so they are not counted among the data rows.
        nb::dict frame_settings;
        frame_settings["columns"] = header_row;
        nb::object frame = call(constructor, nb::make_tuple(data_rows), frame_settings);
        markdown = table::frame_rows_to_markdown(frame, constructor, rows, true);
    } else {
        // A header row alone: the library writes the labels without an index
        // column; "|" in a label is escaped as the table helper escapes cells.
        nb::list labels;
        for (nb::handle label : nb::iter(header_row)) labels.append(label.attr(names::replace)("|", "\\|"));
        // The frame has labels but no rows. Number parsing is switched off so that texts that look
        // like numbers are not reformatted.
        nb::dict frame_settings;
        frame_settings["columns"] = labels;
        nb::object frame = call(constructor, nb::make_tuple(nb::list()), frame_settings);
        markdown = nb::borrow<nb::str>(frame.attr(names::to_markdown)(nb::arg("disable_numparse") = true));
    }
    nb::dict own;
    // Stores the trimmed grid before any Markdown changes: without "<br>", without escaped bars.
    own["raw_table"] = trimmed;
    return element(markdown, "TABLE", element_metadata(base, shared_extra, own));
}

// ---------------------------------------------------------------- objects --

nb::tuple resolve_inline_object(nb::handle self, nb::handle e, nb::handle inline_objects) {
    // A missing id or an unknown object leads through the empty defaults to an empty embedded
    // object, which the next step answers with a pair of None.
    nb::object id = get_str(subscript(e, nb::str("inlineObjectElement")), "inlineObjectId");
    nb::object embedded =
        get_dict(get_dict(get_item(inline_objects, id, empty_dict()), "inlineObjectProperties"), "embeddedObject");
    return nb::borrow<nb::tuple>(builtin("tuple")(self.attr(names::resolve_embedded)(embedded, id)));
}

nb::tuple resolve_positioned_image(nb::handle self, nb::handle id, nb::handle positioned) {
    // Differs from the inline case only in the map and in the key that wraps the embedded object;
    // from there both share one step.
    nb::object embedded =
        get_dict(get_dict(get_item(positioned, id, empty_dict()), "positionedObjectProperties"), "embeddedObject");
    return nb::borrow<nb::tuple>(builtin("tuple")(self.attr(names::resolve_embedded)(embedded, id)));
}

nb::tuple resolve_embedded_object(nb::handle self, nb::handle embedded, nb::handle id) {
    // The chart test comes first, so a linked chart that also has image properties is shown as a
    // link and nothing is downloaded for it.
    nb::object chart = get_dict(get_dict(embedded, "linkedContentReference"), "sheetsChartReference");
    if (truthy(chart)) {
        // The link leads to the spreadsheet as a whole, as only its id is filled in. The keyword
        // must equal the placeholder's name in the template set in `init`.
        nb::object url = this_module.attr(names::SHEETS_CHART_BASE_URL)
                             .attr(names::format)(nb::arg("spreadsheet_id") = get_str(chart, "spreadsheetId"));
        nb::object title = get_item(embedded, "title", nb::none());
        std::string text = truthy(title) ? plain_text(title) : std::string("Linked Chart");
        return nb::make_tuple(str(cat("[", text, "](", plain_text(url), ")")), nb::none());
    }
    nb::object uri = get_item(get_dict(embedded, "imageProperties"), "contentUri", nb::none());
    // Embedded objects without an image address, such as drawings, end here and leave no trace in
    // the text.
    if (!truthy(uri)) return nb::make_tuple(nb::none(), nb::none());
    nb::object content = self.attr(names::download)(uri, id);
    // Covers an empty body as well as a failed download: it encodes to empty text, which counts as
    // no image.
    if (!truthy(content)) return nb::make_tuple(nb::none(), nb::none());
    nb::dict media_settings;
    media_settings["media_type"] = this_module.attr(names::MediaType).attr(names::IMAGE);
    media_settings["media_content"] = content;
    media_settings["media_content_type"] = this_module.attr(names::MediaContentType).attr(names::BASE64);
    // The id is not set here but read from the dump below, so the placeholder and the mapping are
    // certain to carry the same one.
    nb::object dump = call_kw(this_module.attr(names::Media), media_settings).attr(names::model_dump)();
    // Title and description are added to the dumped dict instead of being passed to `Media`;
    // `build_image_element_text` reads them from there.
    set_item(dump, names::image_title, get_str(embedded, "title"));
    set_item(dump, names::image_description, get_str(embedded, "description"));
    // The "[id]" form is a contract: the paragraph step removes exactly this text to see whether a
    // paragraph holds anything but images.
    return nb::make_tuple(str(cat("[", plain_text(subscript(dump, names::media_id)), "]")), dump);
}

bool web_scheme(std::string_view url) {
    auto starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        // The cast is needed because `std::tolower` is undefined for negative values, which a
        // plain `char` can have for non-ASCII bytes.
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// The skip messages of the download go through here, so URLs inside an error text are redacted in
// one place before they reach the log.
void skip_image(nb::handle id, const std::string &why) {
    this_module.attr(names::logger)
        .attr(names::warning)("Skipping image %s: request failed — %s", id, str(redact_urls(why)));
}

nb::object download_image_as_base64(nb::handle, nb::handle url, nb::handle id) {
    nb::object requests = this_module.attr(names::requests);
    nb::object request_exception = requests.attr(names::RequestException);
    // Read at each call, so a value assigned to the module attribute later takes effect for the
    // next image.
    long long limit = as_long_long(this_module.attr(names::MAX_IMAGE_SIZE_BYTES));
    // Tested before any request is made; the first address does not pass through the redirect
    // hook.
    if (!web_scheme(plain_text(url))) {
        skip_image(id, cat("not an http or https URL: ", plain_text(url)));
        return nb::none();
    }
    // The whole download ends within the bound; an image it cut short may
    // look whole to the client (a body that ends with its connection), so an
    // image read past it is skipped too.
    nb::object seconds = this_module.attr(names::MAX_IMAGE_DOWNLOAD_SECONDS);
    // Created ahead of the request and alive until the return, so connecting, redirects and
    // reading the body all use up the same time.
    Deadline bound(seconds.is_none() ? 0.0 : as_double(seconds));
    auto out_of_time = [&]() -> nb::object {
        skip_image(id, cat("the download did not finish within ", plain_text(seconds),
                           " seconds (_MAX_IMAGE_DOWNLOAD_SECONDS)"));
        return nb::none();
    };
    nb::object response;
    try {
        nb::dict settings;
        settings["timeout"] = this_module.attr(names::REQUEST_TIMEOUT_SECONDS);
        // Streaming makes the call return after the headers. Otherwise the whole body would be in
        // memory before the size could be tested.
        settings["stream"] = true;
        // Every redirect is looked at before it is followed: only http and https targets are.
        nb::dict hooks;
        hooks["response"] = nb::cpp_function(
            [](nb::handle response, nb::kwargs) {
                // requests calls this hook for each response before it follows a redirect.
                // `is_redirect` is true only when a `location` header is present, so the lookup
                // below finds one.
                if (!truthy(response.attr(names::is_redirect))) return;
                // The header may hold a relative address such as "/img/1", which has no scheme
                // until it is joined with the URL of the response.
                nb::object target = import_attr("urllib.parse", "urljoin")(
                    response.attr(names::url), subscript(response.attr(names::headers), nb::str("location")));
                if (!web_scheme(plain_text(target)))
                    raise(this_module.attr(names::requests).attr(names::exceptions).attr(names::InvalidSchema),
                          cat("redirected to a URL that is not http or https: ", redact_url(plain_text(target))));
            },
            nb::arg("response"), nb::arg("kwargs"));
        settings["hooks"] = hooks;
        response = call_blocking(requests.attr(names::get), nb::make_tuple(url), settings);
    } catch (nb::python_error &e) {
        // The deadline is asked first: once it has passed, an ordinary error of any type is
        // reported as running out of time. Before that, only request errors skip the image and
        // others go on to the caller.
        if (bound.passed() && is_ordinary_error(e)) return out_of_time();
        if (!e.matches(request_exception)) throw;
        skip_image(id, error_text(e));
        return nb::none();
    }
    // The response is closed on every way out, and a failure of the close is
    // dropped: the image is read (or skipped) by then.
    struct Closer {
        // Holds no reference of its own. That is enough because `response` is declared earlier in
        // the function and so is destroyed after this object.
        nb::handle response;
        ~Closer() { release_quietly(response, "close"); }
    } closer{response};
    try {
        // Turns a 4xx or 5xx status into a `RequestException`, so an error page is not stored as
        // if it were an image.
        response.attr(names::raise_for_status)();
        // Looks at the address finally reached, in addition to the test of each redirect in the
        // hook.
        if (!web_scheme(plain_text(response.attr(names::url)))) {
            skip_image(id,
                       cat("redirected to a URL that is not http or https: ", plain_text(response.attr(names::url))));
            return nb::none();
        }
        std::string body;
        // The chunks arrive with any gzip or deflate transfer coding undone, so the limit below
        // counts the unpacked bytes and not those sent.
        nb::object chunks = response.attr(names::iter_content)(nb::arg("chunk_size") = 64 * 1024);
        nb::object iterator = nb::iter(chunks);
        while (nb::object chunk = next_blocking(iterator)) {
            Py_buffer view;
            if (PyObject_GetBuffer(chunk.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
            // The bytes must be copied before the buffer is released, since the view points into
            // the chunk's own memory.
            body.append(static_cast<const char *>(view.buf), static_cast<size_t>(view.len));
            PyBuffer_Release(&view);
            // Tested after each chunk, so the memory used goes past the limit by no more than the
            // chunk just read. A body of exactly `limit` bytes is accepted.
            if (static_cast<long long>(body.size()) > limit) {
                skip_image(id,
                           cat("the image is larger than _MAX_IMAGE_SIZE_BYTES (", std::to_string(limit), " bytes)"));
                return nb::none();
            }
        }
        if (bound.passed()) return out_of_time();
        nb::object encoded = import_attr("base64", "b64encode")(nb::bytes(body.data(), body.size()));
        // `b64encode` returns bytes; decoding gives the `str` that goes into the media mapping.
        return encoded.attr(names::decode)("ascii");
    } catch (nb::python_error &e) {
        if (bound.passed() && is_ordinary_error(e)) return out_of_time();
        if (!e.matches(request_exception)) throw;
        skip_image(id, error_text(e));
        return nb::none();
    }
}

// Starts with the same "[id]" as the placeholder in the paragraph, so a reader can match the two.
// An image titled "Plan" with the description "Site map" gives "[id] Title: Plan Description: Site
// map".
nb::str build_image_element_text(nb::handle, nb::handle media) {
    std::string text = cat("[", plain_text(subscript(media, names::media_id)), "]");
    nb::object title = get_item(media, "image_title", nb::str(""));
    nb::object description = get_item(media, "image_description", nb::str(""));
    if (truthy(title)) text += cat(" Title: ", plain_text(title));
    if (truthy(description)) text += cat(" Description: ", plain_text(description));
    return str(text);
}

// ------------------------------------------------------------------ init --

// Every argument of the walk's steps takes None: their values come from the
// document's JSON, and a null there fails the way the step's own lookup or
// loop fails on any other wrong kind, not in the binding.
#define CONTEXT_ARGS                                                                                     \
    nb::arg("inline_objects").none(), nb::arg("positioned_objects").none(), nb::arg("footnotes").none(), \
        nb::arg("lists").none(), nb::arg("list_counters").none()
// Spells out the five arguments that `CONTEXT_ARGS` binds. Both macros must keep the order of the
// C++ parameters, as the steps pass these arguments by position and a swap of two maps would still
// bind.
#define CONTEXT_SIG                                                                                           \
    "inline_objects: dict[str, typing.Any], positioned_objects: dict[str, typing.Any], footnotes: dict[str, " \
    "typing.Any], lists: dict[str, typing.Any], list_counters: collections.Counter[tuple[str, int]]"

// The functions above read their classes, limits and labels from this module at call time, so each
// name they use has to be set here. It also means that a value replaced on the module is seen by
// later calls.
void init(nb::module_ &m) {
    nb::object base_class = bind_loader_classes(m);
    bind_names(m, "vorn_tavrine.loader.loader_utils",
               {"create_base_element_metadata", "trim_table_empty_cells", "validate_file_extension"});
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaType", "MediaContentType"});
    // Only `extract_table_element` reads `pd`, so a document without tables has no need of pandas.
    bind_module_lazily(m, "pd", "pandas");
    m.attr("requests") = import("requests");
    m.attr("collections") = import("collections");
    m.attr("HEADER") = model::structure::HEADER;
    m.attr("FOOTER") = model::structure::FOOTER;
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("IMAGE") = model::structure::IMAGE;
    m.attr("GOOGLE_DOCS") = model::source_type::GOOGLE_DOCS;
    m.attr("logger") = import_attr("logging", "getLogger")(kModule);
    // requests applies a single number to connecting and to each wait for data separately, not to
    // the sum.
    m.attr("_REQUEST_TIMEOUT_SECONDS") = 30;
    m.attr("_MAX_IMAGE_SIZE_BYTES") = kMaxImageSizeBytes;
    m.attr("_MAX_IMAGE_DOWNLOAD_SECONDS") = kMaxImageDownloadSeconds;
    m.attr("_DEFAULT_NAMED_STYLE") = "NORMAL_TEXT";
    m.attr("_SECTION_VARIANT_DEFAULT") = "default";
    m.attr("_SECTION_VARIANT_FIRST_PAGE") = "first_page";
    m.attr("_SECTION_VARIANT_EVEN_PAGE") = "even_page";
    m.attr("_PLACEHOLDER_EQUATION") = "[EQUATION]";
    // The braces are a `str.format` field that `resolve_embedded_object` fills by keyword, so
    // renaming one side breaks the other.
    m.attr("_SHEETS_CHART_BASE_URL") = "https://docs.google.com/spreadsheets/d/{spreadsheet_id}";
    // A glyph type in this set makes `apply_bullet_prefix` use a symbol; any other value is
    // numbered, including types this code does not know.
    m.attr("_UNORDERED_GLYPH_TYPES") = builtin("frozenset")(nb::make_tuple("", "GLYPH_TYPE_UNSPECIFIED", "NONE"));

    // Built apart from the class because it is wrapped in the file extension check before it is
    // bound as `load`.
    nb::object load_fn = load_method(
        &load,
        "The element mappings of the Google Docs document JSON file at `source`, after `loaded_elements`: for\n"
        "each tab and child tab (depth-first; the document itself when it has no tabs) its header, body and\n"
        "footer elements.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.");
    nb::object cls =
        ClassBuilder(m, "GoogleDocsJSONLoader")
            .base(base_class)
            .doc(
                "Loads a Google Docs document JSON file into header, body, table, image and footer elements per "
                "tab.\n\n"
                "The file holds the Docs API's document resource as `documents.get` returns it with\n"
                "`includeTabsContent=true`: `documentId`, `title` and `tabs`, each tab with its `tabProperties`,\n"
                "its `childTabs` and a `documentTab` (`body`, `headers`, `footers`, `footnotes`, `lists`,\n"
                "`inlineObjects`, `positionedObjects`, `documentStyle`). A resource fetched without tabs, with\n"
                "those keys at its top level, is read as one tab.")
            .method("load", with_file_extension_check(load_fn, nb::str("json"), nb::str("Google Docs JSON Loader")))
            .def("_extract_tab_elements", &extract_tab_elements, nb::arg("tab").none(), nb::arg("base_metadata").none(),
                 nb::arg("doc_extra").none(),
                 nb::sig("def _extract_tab_elements(self, tab: dict[str, typing.Any], base_metadata: ElementMetadata, "
                         "doc_extra: dict[str, typing.Any]) -> list[Element]"),
                 "The elements of a tab, then of its child tabs, depth-first.")
            .def("_extract_document_tab_elements", &extract_document_tab_elements, nb::arg("doc_or_tab").none(),
                 nb::arg("base_metadata").none(), nb::arg("shared_extra").none(),
                 nb::sig("def _extract_document_tab_elements(self, doc_or_tab: dict[str, typing.Any], base_metadata: "
                         "ElementMetadata, shared_extra: dict[str, typing.Any]) -> list[Element]"),
                 "The header, then body, then footer elements of a document tab (or a document without tabs).")
            .def(
                "_extract_section_elements", &extract_section_elements, nb::arg("section_content").none(), CONTEXT_ARGS,
                nb::arg("element_metadata").none(), nb::arg("section_structure").none(), nb::arg("shared_extra").none(),
                nb::sig("def _extract_section_elements(self, section_content: list[dict[str, typing.Any]], " CONTEXT_SIG
                        ", element_metadata: ElementMetadata, section_structure: str, shared_extra: dict[str, "
                        "typing.Any]) -> list[Element]"),
                "The elements of one section in document order.")
            .def("_extract_paragraph_elements", &extract_paragraph_elements, nb::arg("paragraph").none(), CONTEXT_ARGS,
                 nb::arg("element_metadata").none(), nb::arg("section_structure").none(),
                 nb::arg("shared_extra").none(),
                 nb::sig("def _extract_paragraph_elements(self, paragraph: dict[str, typing.Any], " CONTEXT_SIG
                         ", element_metadata: ElementMetadata, section_structure: str, shared_extra: dict[str, "
                         "typing.Any]) -> list[Element]"),
                 "The paragraph's text element (when it has text) followed by one image element per image.")
            .def("_extract_table_element", &extract_table_element, nb::arg("table_data").none(), CONTEXT_ARGS,
                 nb::arg("element_metadata").none(), nb::arg("shared_extra").none(),
                 nb::sig("def _extract_table_element(self, table_data: dict[str, typing.Any], " CONTEXT_SIG
                         ", element_metadata: ElementMetadata, shared_extra: dict[str, typing.Any]) -> Element | None"),
                 "The table as a Markdown table element with its trimmed grid in `raw_table`; None when it is blank.")
            .def("_build_table_grid", &build_table_grid, nb::arg("table_data").none(), CONTEXT_ARGS,
                 nb::sig("def _build_table_grid(self, table_data: dict[str, typing.Any], " CONTEXT_SIG
                         ") -> list[list[str]]"),
                 "The table's grid of cell texts, merged cells repeated over the positions they cover.")
            .def("_fill_row_into_grid", &fill_row_into_grid, nb::arg("row").none(), nb::arg("row_idx"),
                 nb::arg("n_rows"), nb::arg("n_cols"), nb::arg("grid").none(), nb::arg("row_span_carry").none(),
                 CONTEXT_ARGS,
                 nb::sig("def _fill_row_into_grid(self, row: dict[str, typing.Any], row_idx: int, n_rows: int, n_cols: "
                         "int, grid: list[list[str]], row_span_carry: dict[tuple[int, int], str], " CONTEXT_SIG
                         ") -> None"),
                 "Writes one grid row, taking carried row spans and leaving new ones for the rows below.")
            .def("_extract_cell_text", &extract_cell_text, nb::arg("cell_content").none(), CONTEXT_ARGS,
                 nb::sig("def _extract_cell_text(self, cell_content: list[dict[str, typing.Any]], " CONTEXT_SIG
                         ") -> str"),
                 "A cell's paragraphs and nested tables as one text.")
            .def("_build_paragraph_text", &build_paragraph_text, nb::arg("elements").none(),
                 nb::arg("inline_objects").none(), nb::arg("footnotes").none(),
                 nb::sig(
                     "def _build_paragraph_text(self, elements: list[dict[str, typing.Any]], inline_objects: dict[str, "
                     "typing.Any], footnotes: dict[str, typing.Any]) -> tuple[str, list[dict[str, typing.Any]], "
                     "list[str]]"),
                 "(text, media mappings, link URLs) of a paragraph's elements.")
            .def("_process_paragraph_element", &process_paragraph_element, nb::arg("element").none(),
                 nb::arg("inline_objects").none(), nb::arg("footnotes").none(),
                 nb::sig(
                     "def _process_paragraph_element(self, element: dict[str, typing.Any], inline_objects: dict[str, "
                     "typing.Any], footnotes: dict[str, typing.Any]) -> tuple[str, dict[str, typing.Any] | None, "
                     "str | None]"),
                 "(text fragment, media mapping or None, link URL or None) of one paragraph element.")
            .def("_process_simple_element", &process_simple_element, nb::arg("element").none(),
                 nb::sig("def _process_simple_element(self, element: dict[str, typing.Any]) -> tuple[str, str | None]"),
                 "(text fragment, link URL or None) of a person, rich link, equation, rule or unknown element.")
            .def("_format_person_element", &format_person_element, nb::arg("person").none(),
                 nb::sig("def _format_person_element(self, person: dict[str, typing.Any]) -> str"),
                 "\"Name <email>\", or whichever of the two is present.")
            .def("_format_rich_link_element", &format_rich_link_element, nb::arg("rich_link").none(),
                 nb::sig("def _format_rich_link_element(self, rich_link: dict[str, typing.Any]) -> tuple[str, str]"),
                 "(\"[title](uri)\", uri); a rich link without properties or URI raises KeyError.")
            .def("_format_text_run", &format_text_run, nb::arg("text_run").none(),
                 nb::sig("def _format_text_run(self, text_run: dict[str, typing.Any]) -> tuple[str, str | None]"),
                 "(text, outside URL or None): a linked run as a Markdown link.")
            .def("_resolve_inline_object", &resolve_inline_object, nb::arg("element").none(),
                 nb::arg("inline_objects").none(),
                 nb::sig("def _resolve_inline_object(self, element: dict[str, typing.Any], inline_objects: dict[str, "
                         "typing.Any]) -> tuple[str | None, dict[str, typing.Any] | None]"),
                 "(placeholder, media mapping) of an inline object.")
            .def("_resolve_positioned_image", &resolve_positioned_image, nb::arg("object_id").none(),
                 nb::arg("positioned_objects").none(),
                 nb::sig(
                     "def _resolve_positioned_image(self, object_id: str, positioned_objects: dict[str, typing.Any]) "
                     "-> tuple[str | None, dict[str, typing.Any] | None]"),
                 "(placeholder, media mapping) of a floating object.")
            .def("_resolve_embedded_object", &resolve_embedded_object, nb::arg("embedded_obj").none(),
                 nb::arg("object_id").none(),
                 nb::sig("def _resolve_embedded_object(self, embedded_obj: dict[str, typing.Any], object_id: str) -> "
                         "tuple[str | None, dict[str, typing.Any] | None]"),
                 "A linked chart as a Markdown link; an image downloaded into a media mapping; else (None, None).")
            .def("_build_image_element_text", &build_image_element_text, nb::arg("media_dict").none(),
                 nb::sig("def _build_image_element_text(self, media_dict: dict[str, typing.Any]) -> str"),
                 "\"[media id]\", then \"Title: ...\" and \"Description: ...\" when present.")
            .def("_download_image_as_base64", &download_image_as_base64, nb::arg("url").none(),
                 nb::arg("object_id").none(),
                 nb::sig("def _download_image_as_base64(self, url: str, object_id: str) -> str | None"),
                 "The image body as base64, or None (logged) when the request fails, the URL (also after redirects)\n"
                 "is not http or https, or the body passes `_MAX_IMAGE_SIZE_BYTES`.")
            .def(
                "_resolve_footnote_text", &resolve_footnote_text, nb::arg("footnote_id").none(),
                nb::arg("footnote_number").none(), nb::arg("footnotes").none(),
                nb::sig("def _resolve_footnote_text(self, footnote_id: str, footnote_number: str, footnotes: dict[str, "
                        "typing.Any]) -> str"),
                "\"[^N: text]\" (or \"[text]\" without a number) of a footnote; \"\" when it has no text.")
            .def("_apply_bullet_prefix", &apply_bullet_prefix, nb::arg("text").none(), nb::arg("bullet").none(),
                 nb::arg("lists").none(), nb::arg("list_counters").none(),
                 nb::sig("def _apply_bullet_prefix(self, text: str, bullet: dict[str, typing.Any], lists: dict[str, "
                         "typing.Any], list_counters: collections.Counter[tuple[str, int]]) -> str"),
                 "The list item's text with its marker (bullet, dash or running number) indented by its level.")
            .def("_find_header_row_index", &find_header_row_index, nb::arg("table_data").none(),
                 nb::sig("def _find_header_row_index(self, table_data: dict[str, typing.Any]) -> int"),
                 "The position of the first row flagged as a header; 0 when none is.")
            .build();
    // Needs the finished class, so it follows `build()`. These three steps are the ones that ask
    // `is_own` to choose between the direct C++ call and a subclass's version.
    build_paragraph_text_step.remember(cls);
    process_paragraph_element_step.remember(cls);
    format_text_run_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::google

VT_MODULE(vt::loader::google::kModule, vt::loader::google::init);

// `AzureAIDocumentIntelligenceLoader`: an Azure AI Document Intelligence
// layout analysis of a PDF (given, or asked of the raw loader) into paragraph,
// table and figure elements in document order. Positions come from the first
// bounding region of each item, its polygon (inches) turned into the box of
// its corners in points; word confidences from the words whose character
// spans overlap the item's; figures are cut out of the PDF's pages. Tables are
// folded into the paragraphs by coordinates, then the figures are placed
// among the result by page, paragraph index and position.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/close_after.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/service_geometry.hpp"
#include "vorn_tavrine/loader/pdf/service_tables.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Builds three lists of elements from one analysis result and joins them into one reading order.
// `load` takes the result from its options or from the raw loader, then collects the word spans
// that paragraph and table extraction both use for confidences; figure extraction also opens the
// PDF itself. Tables and paragraphs are merged first and figures last, because placing a figure
// compares the page, paragraph index and coordinates that the earlier steps wrote into the
// metadata. The steps find each other on the instance, which holds just the defaults and the
// logger set at construction.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_loader";
const ModuleHandle this_module{kModule};

namespace names {
// Two vocabularies meet here: camelCase strings are keys of the service's JSON, while names such
// as `page_number` or `paragraph_index` are metadata fields written by this loader.
// `page_number_key` reads "pageNumber" from a region and `page_number` reads the field made from
// it, so the two can't be exchanged.
const Name default_endpoint{"default_endpoint"}, default_key{"default_key"}, raw_cache_class{"_raw_cache_class"},
    default_model_id{"default_model_id"}, default_features{"default_features"}, logger{"logger"},
    raw_output{"raw_output"}, endpoint{"endpoint"}, key{"key"}, model_id{"model_id"}, features{"features"},
    raw_cache_kwargs{"raw_cache_kwargs"}, bounding_regions{"boundingRegions"}, page_number_key{"pageNumber"},
    polygon{"polygon"}, paragraphs{"paragraphs"}, content{"content"}, spans{"spans"}, role{"role"}, pages{"pages"},
    words{"words"}, span{"span"}, offset{"offset"}, length{"length"}, confidence{"confidence"}, tables{"tables"},
    row_count{"rowCount"}, column_count{"columnCount"}, cells{"cells"}, row_index{"rowIndex"},
    column_index{"columnIndex"}, row_span{"rowSpan"}, column_span{"columnSpan"}, caption{"caption"}, figures{"figures"},
    elements{"elements"}, metadata{"metadata"}, page_number{"page_number"}, coordinates{"coordinates"},
    paragraph_index{"paragraph_index"}, last_paragraph_index{"last_paragraph_index"}, media_id{"media_id"},
    INCH_TO_POINT{"INCH_TO_POINT"};
}  // namespace names

void init_instance(nb::handle self, nb::handle endpoint, nb::handle key, nb::handle raw_cache_class,
                   nb::handle model_id, nb::handle features) {
    // The test is for None, not for emptiness: an empty endpoint given with a key passes here and
    // fails later in `resolve_credentials`. Omitting both is allowed, since a load can bring its
    // own pair or a ready `raw_output` that needs none.
    if (endpoint.is_none() != key.is_none())
        raise(PyExc_ValueError, "endpoint and key must both be provided or both be omitted at init.");
    nb::setattr(self, names::default_endpoint, endpoint);
    nb::setattr(self, names::default_key, key);
    nb::setattr(self, names::raw_cache_class, raw_cache_class);
    nb::setattr(self, names::default_model_id, model_id);
    // The copy keeps later changes to the caller's list out of this loader's defaults.
    nb::setattr(self, names::default_features, features.is_none() ? nb::list() : to_list(features));
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

nb::tuple resolve_credentials(nb::handle self, nb::handle runtime_endpoint, nb::handle runtime_key) {
    // A per-call endpoint is not completed with the stored key, or the reverse, as that could send
    // one resource's key to another. After this check both are None or neither is, so the two
    // choices below take the same source.
    if (runtime_endpoint.is_none() != runtime_key.is_none())
        raise(PyExc_ValueError,
              "endpoint and key must come from the same source: provide both as load kwargs or both at init.");
    nb::object endpoint =
        runtime_endpoint.is_none() ? self.attr(names::default_endpoint) : nb::borrow(runtime_endpoint);
    nb::object key = runtime_key.is_none() ? self.attr(names::default_key) : nb::borrow(runtime_key);
    // Catches None and empty strings alike. An empty pair passed to `load` is not None, so it does
    // not fall back to the stored defaults but fails here.
    if (!truthy(endpoint) || !truthy(key))
        raise(PyExc_ValueError, "endpoint and key must be provided: pass both at init or both as load kwargs.");
    return nb::make_tuple(endpoint, key);
}

// Read through the instance, so a subclass may set another scale. With the class value of 72, a
// page width of 8.5 inches becomes 612 points.
double inch_to_point(nb::handle self) { return as_double(self.attr(names::INCH_TO_POINT)); }

nb::dict build_position_metadata(nb::handle self, nb::handle item, nb::handle item_description) {
    nb::object regions = get_item(item, names::bounding_regions);
    nb::dict out;
    // An item without regions is not an error. The callers differ in what they do with the empty
    // dict: paragraphs and tables are kept without a position, figures are left out.
    if (!truthy(regions)) {
        log::warning(self.attr(names::logger),
                     cat("No bounding regions found for ", plain_text(item_description), "."));
        return out;
    }
    // Page and box come from the first region, so an item that continues on a second page is
    // placed where its first region lies. The full list stays available under `bounding_regions`.
    nb::object first = vt::item(regions, 0);
    nb::object page = subscript(first, names::page_number_key);
    nb::object coordinates = self.attr("_polygon_to_coordinates")(subscript(first, names::polygon));
    out["bounding_regions"] = regions;
    out["page_number"] = page;
    out["coordinates"] = coordinates;
    return out;
}

// Nothing is sorted here. The binary search in `lower_bound` relies on the starts rising through
// the list, so pages and words have to arrive in the order of their character offsets.
nb::list build_scored_word_spans(nb::handle, nb::handle raw_output) {
    nb::list out;
    nb::object zero = nb::int_(0);
    for (nb::handle page : get_item(raw_output, names::pages, nb::list())) {
        for (nb::handle word : get_item(page, names::words, nb::list())) {
            nb::object span = get_item(word, names::span, nb::dict());
            nb::object start = get_item(span, names::offset, zero);
            // The end is exclusive: offset 10 and length 5 give the span 10 to 15, and a word
            // starting at 15 does not overlap it.
            nb::object end = start + get_item(span, names::length, zero);
            // A word without a confidence counts as fully certain (1.0), which raises the averages
            // it enters; `float` brings integer scores to the same type as the rest.
            nb::object score = builtin("float")(get_item(word, names::confidence, nb::float_(1.0)));
            out.append(nb::make_tuple(start, end, score));
        }
    }
    return out;
}

// The first position whose start is not below `x` (bisect_left on the starts).
Py_ssize_t lower_bound(nb::handle scored, nb::handle x) {
    // Halves the range from `lo` up to but excluding `hi` until it is empty. With starts 0, 6 and
    // 12, an `x` of 6 gives 1, 7 gives 2 and 13 gives 3, the length of the list. An empty list
    // gives 0, so callers may use the result as a loop bound but not as an index without checking.
    Py_ssize_t lo = 0, hi = length(scored);
    while (lo < hi) {
        const Py_ssize_t mid = (lo + hi) / 2;
        if (compare(vt::item(vt::item(scored, mid), 0), x, Py_LT))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

nb::tuple resolve_span_confidence(nb::handle, nb::handle element_spans, nb::handle scored) {
    nb::list matched;
    double sum = 0;
    nb::object zero = nb::int_(0);
    for (nb::handle span : element_spans) {
        nb::object start = get_item(span, names::offset, zero);
        nb::object end = start + get_item(span, names::length, zero);
        // The search finds the first word starting at or after the span, but the word before it
        // may reach into the span, hence one step back, held at 0. With words 0-5, 6-11 and 12-15
        // and a span from 8 to 14, the search gives 2, the loop starts at 1 and stops before 3,
        // and the last two words match. One step suffices as long as words don't overlap each
        // other.
        const Py_ssize_t from = std::max<Py_ssize_t>(0, lower_bound(scored, start) - 1);
        const Py_ssize_t to = lower_bound(scored, end);
        for (Py_ssize_t i = from; i < to; ++i) {
            nb::object word = vt::item(scored, i);
            // Drops the word gained by stepping back when it ends at or before the span's start: a
            // word 0-5 does not belong to a span that starts at 5.
            if (compare(vt::item(word, 1), start, Py_GT)) {
                nb::object score = vt::item(word, 2);
                matched.append(score);
                sum += as_double(score);
            }
        }
    }
    nb::object mean = nb::none();
    // With no overlapping word the mean stays None, which keeps "not known" apart from a
    // confidence of 0 and avoids dividing by zero. A word touched by two spans of one item is
    // counted once for each.
    if (nb::len(matched) > 0) mean = nb::float_(sum / static_cast<double>(nb::len(matched)));
    return nb::make_tuple(matched, mean);
}

nb::object metadata_of(nb::handle fields) { return model::make_metadata(this_module.attr("ElementMetadata"), fields); }

nb::object element_of(nb::handle text, const char *structure, nb::handle fields) {
    return model::build_element(this_module.attr("Element"), text, nb::str(structure), metadata_of(fields));
}

// Keys already present are overwritten. The callers add the position after the base fields and set
// their own fields after that, so the later source wins. An override of `_build_position_metadata`
// must therefore return a real dict, or the cast fails.
void add_all(nb::dict &fields, nb::handle extra) {
    for (auto [k, v] : nb::cast<nb::dict>(extra)) fields[k] = v;
}

nb::list extract_paragraphs(nb::handle self, nb::handle raw_output, nb::handle element_metadata, nb::handle scored) {
    nb::object resolve = self.attr("_resolve_span_confidence");
    nb::object position = self.attr("_build_position_metadata");
    nb::list out;
    long long i = 0;
    for (nb::handle paragraph : get_item(raw_output, names::paragraphs, nb::list())) {
        // The text is required, so a paragraph without "content" raises; spans and role are
        // optional and lead to empty confidences and a None role.
        nb::object text = subscript(paragraph, names::content);
        nb::object confidences = resolve(get_item(paragraph, names::spans, nb::list()), scored);
        nb::object where = position(paragraph, vt::str(cat("Paragraph ", std::to_string(i))));
        nb::dict fields = model::base_metadata_fields(element_metadata);
        add_all(fields, where);
        fields["role"] = get_item(paragraph, names::role);
        // The zero-based place in the service's own paragraph list, which is the number that
        // figure references such as "/paragraphs/7" carry. `is_figure_before_textual_element`
        // compares the two, so skipping paragraphs without counting them would misplace figures.
        fields["paragraph_index"] = nb::int_(i);
        fields["word_confidences"] = vt::item(confidences, 0);
        fields["avg_word_confidence"] = vt::item(confidences, 1);
        out.append(element_of(text, model::structure::UNCATEGORIZED_TEXT, fields));
        ++i;
    }
    return out;
}

// Returns None both when there is no caption, or an empty one, and when the caption has no
// "content", so tables and figures record a missing caption the same way.
nb::object caption_of(nb::handle item) {
    nb::object caption = get_item(item, names::caption);
    if (!truthy(caption)) return nb::none();
    return get_item(caption, names::content);
}

nb::list extract_tables(nb::handle self, nb::handle raw_output, nb::handle element_metadata, nb::handle scored) {
    nb::object resolve = self.attr("_resolve_span_confidence");
    nb::object position = self.attr("_build_position_metadata");
    nb::list out;
    long long i = 0;
    nb::object one = nb::int_(1);
    nb::object tables = get_item(raw_output, names::tables, nb::list());
    for (nb::handle table : tables) {
        const std::string what = cat("Table ", std::to_string(i));
        // The grid is sized from the declared row and column counts before any cell is seen. Both
        // counts are required, as are each cell's row and column index; the cell's spans default
        // to 1.
        service_tables::Grid grid =
            service_tables::make_grid(subscript(table, names::row_count), subscript(table, names::column_count), what);
        nb::list word_confidences;
        double sum = 0;
        for (nb::handle cell : subscript(table, names::cells)) {
            const long long row = as_long_long(subscript(cell, names::row_index));
            const long long row_span = as_long_long(get_item(cell, names::row_span, one));
            const long long column = as_long_long(subscript(cell, names::column_index));
            const long long column_span = as_long_long(get_item(cell, names::column_span, one));
            nb::object confidences = resolve(get_item(cell, names::spans, nb::list()), scored);
            // The cell's own mean goes into the grid, while its single word scores join a list for
            // the whole table. The table average thus weighs words and not cells: one cell with
            // 1.0 and another with 0.5 and 0.6 give 2.1 / 3 = 0.7, where averaging the cell means
            // would give 0.775.
            for (nb::handle score : vt::item(confidences, 0)) {
                word_confidences.append(score);
                sum += as_double(score);
            }
            service_tables::fill(
                grid, row, row_span, column, column_span, [&] { return subscript(cell, names::content); },
                vt::item(confidences, 1), what);
        }
        // Has to come before the rendering. Each line is padded to the widest cell of every
        // column, so a single cell of 10,000 characters in a table of 1,000 rows already makes
        // about 10 million characters of text.
        check_table_text(grid.text, what);
        nb::str text = table::rows_to_markdown(grid.text);
        nb::object where = position(table, nb::str(what.c_str()));
        nb::dict fields = model::base_metadata_fields(element_metadata);
        add_all(fields, where);
        fields["raw_table"] = grid.text;
        fields["caption"] = caption_of(table);
        fields["word_confidences"] = word_confidences;
        fields["cell_confidence"] = grid.confidence;
        const size_t count = nb::len(word_confidences);
        // A table none of whose cells matched a word gets None here, with an empty
        // `word_confidences` list beside it.
        fields["avg_word_confidence"] = count ? nb::object(nb::float_(sum / static_cast<double>(count))) : nb::none();
        out.append(element_of(text, model::structure::TABLE, fields));
        ++i;
    }
    return out;
}

// Unlike `_polygon_to_coordinates` this does not round, so the cut keeps to the polygon's box.
// Corners (1,1), (3,1), (3,2) and (1,2) in inches give the rectangle 72, 72, 216, 144 in points.
nb::object polygon_to_rect(nb::handle self, nb::handle polygon) {
    const auto box = geometry::flat_polygon_box(polygon, inch_to_point(self));
    return this_module.attr("pymupdf").attr("Rect")(box[0], box[1], box[2], box[3]);
}

// The paragraph index of the last "/paragraphs/" reference, or -1.
nb::object last_paragraph_index(nb::handle figure) {
    nb::object last;
    for (nb::handle reference : get_item(figure, names::elements, nb::list())) {
        // Checked first so that a malformed reference raises an error that names the problem
        // instead of failing in the string conversion.
        if (!is_str(reference))
            raise(PyExc_TypeError, cat("A figure's element reference must be a string, not ",
                                       plain_text(nb::type_name(reference.type())), "."));
        // `rfind` with position 0 is a prefix test. The last match in list order wins, not the
        // highest number: "/paragraphs/4", "/tables/0", "/paragraphs/7" gives 7.
        if (to_utf8(reference).rfind("/paragraphs/", 0) == 0) last = nb::borrow(reference);
    }
    // -1 can't be a real index, and `is_figure_before_textual_element` reads it as "no paragraph
    // known", moving on to compare positions.
    if (!last.is_valid()) return nb::int_(-1);
    const std::string text = to_utf8(last);
    // Takes what follows the last slash, so "/paragraphs/12" gives 12; a tail that is not a number
    // raises ValueError from `int`.
    return builtin("int")(str(std::string_view(text).substr(text.rfind('/') + 1)));
}

nb::list extract_figures(nb::handle self, nb::handle source, nb::handle raw_output, nb::handle element_metadata) {
    nb::object figures = get_item(raw_output, names::figures, nb::list());
    nb::list out;
    // Returning here means the PDF is not opened for a result without figures.
    if (!truthy(figures)) return out;
    nb::object position = self.attr("_build_position_metadata");
    nb::object to_rect = self.attr("_polygon_to_rect");
    nb::object document = this_module.attr("pymupdf").attr("open")(source);
    close_after(document, [&] {
        long long i = 0;
        for (nb::handle figure : figures) {
            // The counter moves on before a figure can be skipped, so the number in warnings and
            // errors stays the figure's index in the service's list.
            const std::string what = cat("Figure ", std::to_string(i++));
            nb::object where = position(figure, nb::str(what.c_str()));
            // Without a region there is no page or box to cut from, so the figure yields no
            // element; `build_position_metadata` has already logged the warning.
            if (!truthy(where)) continue;
            nb::object page_number = subscript(where, names::page_number);
            // Goes back to the raw polygon in inches, because the `coordinates` field is already
            // rounded to whole points.
            nb::object polygon = subscript(vt::item(subscript(where, nb::str("bounding_regions")), 0), names::polygon);
            // Page numbers count from 1: a page below 1 lies outside the document (an index
            // of 0 or less would pick a page from the end).
            if (compare(page_number, nb::int_(1), Py_LT))
                raise(PyExc_ValueError, cat(what, " lies on page ", plain_text(page_number),
                                            ", outside the document (pages are counted from 1)."));
            // The service counts pages from 1 and PyMuPDF from 0, so page 1 is index 0. A number
            // past the last page is left to PyMuPDF's own error.
            nb::object page = subscript(document, page_number - nb::int_(1));
            // Renders the clipped part of the page, not an embedded picture, so whatever the page
            // draws in that box is in the image. No matrix or resolution is given, so PyMuPDF
            // makes one pixel per point: a figure two inches wide becomes about 144 pixels wide.
            nb::object pixmap = page.attr("get_pixmap")(nb::arg("clip") = to_rect(polygon));
            // `tobytes` encodes to PNG by default and returns bytes of its own, so the pixmap is
            // no longer needed once they exist and need not pile up over a document with many
            // figures.
            nb::object image = release_after(pixmap, "__del__", [&] { return pixmap.attr("tobytes")(); });
            nb::object encoded = this_module.attr("base64").attr("b64encode")(image).attr("decode")("ascii");
            nb::object index = last_paragraph_index(figure);
            nb::object media = this_module.attr("Media")(
                nb::arg("media_type") = this_module.attr("MediaType").attr("IMAGE"), nb::arg("media_content") = encoded,
                nb::arg("media_content_type") = this_module.attr("MediaContentType").attr("BASE64"));
            nb::dict fields = model::base_metadata_fields(element_metadata);
            add_all(fields, where);
            nb::list records;
            // The media object is dumped to plain data and wrapped in a list, so the metadata
            // holds a list of records even for a single image.
            records.append(media.attr("model_dump")());
            fields["media"] = records;
            fields["last_paragraph_index"] = index;
            fields["caption"] = caption_of(figure);
            // The element's text is the media id in brackets, which ties the place in the text to
            // the record under `media`: an id of "abc" gives "[abc]".
            nb::str text(cat("[", plain_text(media.attr(names::media_id)), "]").c_str());
            out.append(element_of(text, model::structure::IMAGE, fields));
        }
    });
    return out;
}

nb::object metadata_value(nb::handle element, const Name &key, nb::handle fallback) {
    return record::get_or(element.attr(names::metadata), key, fallback);
}

bool is_figure_before_textual_element(nb::handle, nb::handle figure, nb::handle textual) {
    nb::object none = nb::none(), minus_one = nb::int_(-1);
    nb::object figure_page = metadata_value(figure, names::page_number, none);
    nb::object text_page = metadata_value(textual, names::page_number, none);
    // Pages settle the order when both are known and differ. A missing page on either side falls
    // through to the finer tests, as does an equal one.
    if (!figure_page.is_none() && !text_page.is_none() && !equal(figure_page, text_page))
        return compare(figure_page, text_page, Py_LT);
    nb::object figure_index = metadata_value(figure, names::last_paragraph_index, minus_one);
    nb::object text_index = metadata_value(textual, names::paragraph_index, minus_one);
    // The comparison is strict, so a figure whose last paragraph is 4 comes before paragraph 5 but
    // not before paragraph 4, and ends up after the text it refers to. Tables get no
    // `paragraph_index` in `extract_tables`, so against such an element the boxes decide.
    if (!equal(figure_index, minus_one) && !equal(text_index, minus_one))
        return compare(figure_index, text_index, Py_LT);
    nb::object figure_box = metadata_value(figure, names::coordinates, none);
    nb::object text_box = metadata_value(textual, names::coordinates, none);
    // With no box to compare, the answer is false and the merge puts the textual element first.
    if (!truthy(figure_box) || !truthy(text_box)) return false;
    // Boxes are ordered left, right, bottom, top, and heights are measured downwards from the top
    // of the page. The figure comes first when its bottom edge lies above the text's top edge: 300
    // against 320 is true, while a figure level with the text or overlapping it is not before it.
    return compare(vt::item(figure_box, 2), vt::item(text_box, 3), Py_LT);
}

nb::list merge_figures_with_textual_elements(nb::handle self, nb::handle textual_elements, nb::handle figures) {
    nb::object before = self.attr("_is_figure_before_textual_element");
    nb::list textual = to_list(textual_elements);
    const size_t count = nb::len(textual);
    nb::list out;
    // The cursor moves forward and is not reset between figures, so the figures keep the order
    // they came in and should already be in document order. With paragraphs 0, 1 and 2 and figures
    // whose last paragraphs are 0 and 1, the result is paragraph 0, first figure, paragraph 1,
    // second figure, paragraph 2. A figure that precedes nothing lands after all the text, and so
    // do the figures following it.
    size_t cursor = 0;
    for (nb::handle figure : figures) {
        while (cursor < count && !truthy(before(figure, textual[cursor]))) out.append(textual[cursor++]);
        out.append(figure);
    }
    while (cursor < count) out.append(textual[cursor++]);
    return out;
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    nb::object none = nb::none();
    nb::object raw_output = kwarg(kwargs, names::raw_output, none);
    // An empty result counts as absent, so passing {} still calls the service.
    if (!truthy(raw_output)) {
        // Resolved before the cache and the raw loader are made, so a missing credential fails
        // with nothing started. A load with a ready `raw_output` skips this block and needs no
        // credentials.
        nb::object credentials =
            self.attr("_resolve_credentials")(kwarg(kwargs, names::endpoint, none), kwarg(kwargs, names::key, none));
        nb::object model_id = kwarg(kwargs, names::model_id, self.attr(names::default_model_id));
        nb::object features = kwarg(kwargs, names::features, none);
        // None means the loader's defaults, whereas an empty list means no features for this call.
        // `to_list` hands the raw loader a copy, which keeps the stored defaults out of its reach.
        features = to_list(features.is_none() ? self.attr(names::default_features) : features);
        nb::object cache_options = kwarg(kwargs, names::raw_cache_kwargs, nb::dict());
        nb::object cache_class = self.attr(names::raw_cache_class);
        // A new cache object is made for each load that reaches the service. Without a cache class
        // the cache is None and `raw_cache_kwargs` has no effect.
        nb::object cache = cache_class.is_none() ? none : call(cache_class, nb::make_tuple(), cache_options);
        log::info(logger, "Loading document using Azure AI Document Intelligence Raw Loader.");
        nb::object raw_loader = this_module.attr("AzureAIDocumentIntelligenceRawLoader")(
            vt::item(credentials, 0), vt::item(credentials, 1), nb::arg("cache") = cache);
        raw_output = raw_loader.attr("load")(nb::arg("source") = source, nb::arg("model_id") = model_id,
                                             nb::arg("features") = features);
        log::info(logger, "Raw output loaded successfully.");
    }
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    // Declared after the raw loader's call, so the pause does not cover the wait for the service.
    // It lasts until the function returns and so spans extraction, merging and the final
    // conversion.
    model::CollectorPause pause;  // the builders make records, never cycles
    // Computed once and handed to both paragraph and table extraction, which would otherwise walk
    // all the words of the document again.
    nb::object scored = self.attr("_build_scored_word_spans")(raw_output);
    nb::object paragraphs = self.attr("_extract_paragraphs")(raw_output, base, scored);
    log::info(logger, cat("Extracted ", std::to_string(length(paragraphs)), " paragraphs from the document."));
    nb::object tables = self.attr("_extract_tables")(raw_output, base, scored);
    log::info(logger, cat("Extracted ", std::to_string(length(tables)), " tables from the document."));
    nb::object figures = self.attr("_extract_figures")(source, raw_output, base);
    log::info(logger, cat("Extracted ", std::to_string(length(figures)), " figures from the document."));
    // Every option given to `load` is passed on, not just those the merge reads, so a replacement
    // for this function has to accept unknown keywords.
    nb::object textual =
        call(this_module.attr("merge_loaded_elements_by_coordinates"), nb::make_tuple(tables, paragraphs), kwargs);
    log::info(logger,
              cat("Combined elements from paragraphs and tables: ", std::to_string(length(textual)), " elements."));
    // Comes after the coordinate merge because the figures are placed relative to the combined
    // list; the one pass over it needs tables and paragraphs in their final order.
    nb::object merged = self.attr("_merge_figures_with_textual_elements")(textual, figures);
    log::info(logger, cat("Combined elements from paragraphs, tables, and figures: ", std::to_string(length(merged)),
                          " elements."));
    return model::to_list_dict(merged);
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("base64") = import("base64");
    m.attr("pymupdf") = import("pymupdf");
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("TABLE") = model::structure::TABLE;
    m.attr("IMAGE") = model::source_type::IMAGE;
    m.attr("PDF") = model::source_type::PDF;
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});
    // Bound as module attributes because `load` calls `create_base_element_metadata` and the merge
    // through `this_module`. Dropping a name here still compiles and fails when a document is
    // loaded.
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata", "validate_file_extension"});
    bind_names(m, "vorn_tavrine.loader.pdf.pdf_loader_utils", {"merge_loaded_elements_by_coordinates"});
    bind_names(m, "vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader",
               {"AzureAIDocumentIntelligenceRawLoader", "BaseHybridCache"});
    log::bind_logger_manager(m);
    // Must be set before the class is built, since the default of the constructor's `model_id` is
    // read back from this attribute. That default is fixed at binding time, so changing the
    // attribute later does not alter it.
    m.attr("DEFAULT_MODEL_ID") = "prebuilt-layout";
    m.attr("DEFAULT_FEATURES") = nb::tuple();

    // The guarded form of this callable is what the class gets below, so a source without a PDF
    // extension is refused even when `raw_output` is given and the service would not be called.
    nb::object load_fn =
        load_method(&load,
                    "The paragraph, table and figure element mappings of the PDF file at `source`, in document order;\n"
                    "`loaded_elements` is not read.\n\n"
                    "Options (keyword arguments):\n"
                    "  raw_output (default None): the analysis result; when not empty the service is not called.\n"
                    "  endpoint, key (default None): per-call credentials, both or neither.\n"
                    "  model_id (default the loader's): the service's model.\n"
                    "  features (default a copy of the loader's): the add-on capabilities.\n"
                    "  raw_cache_kwargs (default {}): keyword arguments of the cache class.\n"
                    "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
                    "    metadata instead of `source` (figures are still cut from `source`).\n"
                    "  is_object_inside_box_threshold (default 1), merge_element_with_duplicates (default the\n"
                    "    merge's own combiner): read by the merge, which receives every option.");
    // The underscored steps are bound as methods because the C++ code looks them up on `self` by
    // these strings. A rename has to be made both here and at the `self.attr` call, while an
    // override in a Python subclass takes effect without further work.
    ClassBuilder(m, "AzureAIDocumentIntelligenceLoader")
        .base(base)
        .doc("Loads a PDF through Azure AI Document Intelligence into paragraph, table and figure elements.")
        .attr("INCH_TO_POINT", nb::int_(72))
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, endpoint: str | None = None, key: str | None = None, raw_cache_class: "
                     "type[BaseHybridCache] | None = None, model_id: str = DEFAULT_MODEL_ID, features: "
                     "list[str] | None = None) -> None"),
             nb::arg("endpoint").none() = nb::none(), nb::arg("key").none() = nb::none(),
             nb::arg("raw_cache_class").none() = nb::none(), nb::arg("model_id").none() = m.attr("DEFAULT_MODEL_ID"),
             nb::arg("features").none() = nb::none(),
             "Stores the default credentials (both or neither), the cache class, the model and a copy of the "
             "features.")
        .method("load",
                with_file_extension_check(load_fn, nb::str("PDF"), nb::str("Azure AI Document Intelligence Loader")))
        .def("_resolve_credentials", &resolve_credentials,
             nb::sig("def _resolve_credentials(self, runtime_endpoint: str | None, runtime_key: str | None) -> "
                     "tuple[str, str]"),
             nb::arg("runtime_endpoint").none(), nb::arg("runtime_key").none(),
             "The endpoint and key of one call: both from the call, or both from construction.")
        .def("_build_position_metadata", &build_position_metadata,
             nb::sig("def _build_position_metadata(self, item: dict[str, typing.Any], item_description: str) -> "
                     "dict[str, typing.Any]"),
             nb::arg("item"), nb::arg("item_description"),
             "`bounding_regions`, `page_number` and `coordinates` of an item, or {} (with a warning).")
        .def("_extract_paragraphs", &extract_paragraphs,
             nb::sig("def _extract_paragraphs(self, raw_output: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata, scored_word_spans: list[tuple[int, int, float]]) -> list[Element]"),
             nb::arg("raw_output"), nb::arg("element_metadata"), nb::arg("scored_word_spans"),
             "One element per paragraph, with its position, role and word confidences.")
        .def("_build_scored_word_spans", &build_scored_word_spans,
             nb::sig("def _build_scored_word_spans(self, raw_output: dict[str, typing.Any]) -> "
                     "list[tuple[int, int, float]]"),
             nb::arg("raw_output"), "(start, end, confidence) of every word of the document, in page order.")
        .def("_resolve_span_confidence", &resolve_span_confidence,
             nb::sig("def _resolve_span_confidence(self, element_spans: list[dict[str, int]], scored_word_spans: "
                     "list[tuple[int, int, float]]) -> tuple[list[float], float | None]"),
             nb::arg("element_spans"), nb::arg("scored_word_spans"),
             "The confidences of the words overlapping the spans, and their mean (None for none).")
        .def(
            "_polygon_to_coordinates",
            [](nb::handle self, nb::handle polygon) {
                // Rounded for the metadata, where `polygon_to_rect` keeps fractions. Half to even
                // means 72.5 becomes 72 and 73.5 becomes 74. The order of the four values is what
                // the index 2 (bottom) and 3 (top) in `is_figure_before_textual_element` depend
                // on.
                return geometry::flat_polygon_to_coordinates(polygon, inch_to_point(self));
            },
            nb::sig("def _polygon_to_coordinates(self, polygon: list[float]) -> list[int]"), nb::arg("polygon"),
            "[left, right, bottom, top] in points of the box of the polygon's corners, rounded half to even.")
        .def("_extract_tables", &extract_tables,
             nb::sig("def _extract_tables(self, raw_output: dict[str, typing.Any], element_metadata: "
                     "ElementMetadata, scored_word_spans: list[tuple[int, int, float]]) -> list[Element]"),
             nb::arg("raw_output"), nb::arg("element_metadata"), nb::arg("scored_word_spans"),
             "One table element per table, with its grid, cell confidences and caption.")
        .def("_polygon_to_rect", &polygon_to_rect,
             nb::sig("def _polygon_to_rect(self, polygon: list[float]) -> pymupdf.Rect"), nb::arg("polygon"),
             "The PyMuPDF rectangle (points, not rounded) of the box of the polygon's corners.")
        .def("_extract_figures", &extract_figures,
             nb::sig("def _extract_figures(self, source: str, raw_output: dict[str, typing.Any], "
                     "element_metadata: ElementMetadata) -> list[Element]"),
             nb::arg("source").none(), nb::arg("raw_output"), nb::arg("element_metadata"),
             "One image element per figure with a position, cut out of the PDF's page.")
        .def("_is_figure_before_textual_element", &is_figure_before_textual_element,
             nb::sig("def _is_figure_before_textual_element(self, figure: Element, textual_element: Element) -> "
                     "bool"),
             nb::arg("figure"), nb::arg("textual_element"),
             "Whether the figure comes first: by page, then paragraph index, then position.")
        .def("_merge_figures_with_textual_elements", &merge_figures_with_textual_elements,
             nb::sig("def _merge_figures_with_textual_elements(self, textual_elements: list[Element], figures: "
                     "list[Element]) -> list[Element]"),
             nb::arg("textual_elements"), nb::arg("figures"),
             "Both lists in document order, each figure before the first textual element it precedes.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);

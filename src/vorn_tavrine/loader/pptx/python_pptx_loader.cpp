// `PythonPPTXLoader`: a PPTX presentation, read with python-pptx, slide by
// slide into text, table, chart and picture elements. Shapes inside group
// shapes are walked in order like the slide's own shapes.
//
// A paragraph's line is made of its runs (hyperlinked ones as Markdown links),
// its fields (their text, such as a slide number or a date) and its line
// breaks (a line feed), in document order. A picture that cannot be read, its
// image missing from the package or its XML without the image fill, is
// skipped with a warning; the load goes on.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pptx {
namespace {

// Turns slides into one flat list of element mappings. `load` makes the metadata of each slide and
// sends every shape of it to `_extract_shape_elements`, which picks an extractor by the shape's
// kind and, for a group, sends the members back through itself with the same metadata. Extraction
// steps are called through the instance, so overrides in a subclass also apply inside groups.
// Library classes are looked up on this module, where `init` binds them. Tables and charts are
// first brought into plain rows, kept in the metadata, and then rendered as Markdown.
constexpr const char *kModule = "vorn_tavrine.loader.pptx.python_pptx_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name strip{"strip"}, rows{"rows"}, columns{"columns"}, logger{"logger"}, cells{"cells"},
    is_merge_origin{"is_merge_origin"}, is_spanned{"is_spanned"}, text{"text"}, span_height{"span_height"},
    span_width{"span_width"}, normalize_table{"_normalize_table"}, has_title{"has_title"}, chart_title{"chart_title"},
    idx{"idx"}, cat_pt_count{"cat_pt_count"}, ptCount_val{"ptCount_val"}, values{"values"}, value{"value"},
    chart_type{"chart_type"}, plots{"plots"}, categories{"categories"}, series{"series"}, label{"label"}, name{"name"},
    build_raw_chart_table{"_build_raw_chart_table"}, image{"image"}, InvalidXmlError{"InvalidXmlError"},
    decode{"decode"}, MediaType{"MediaType"}, MediaContentType{"MediaContentType"}, Media{"Media"},
    media_id{"media_id"}, model_dump{"model_dump"}, address{"address"},
    convert_hyperlink_to_markdown{"_convert_hyperlink_to_markdown"}, text_frame{"text_frame"}, Run{"_Run"},
    CT_RegularTextRun{"CT_RegularTextRun"}, CT_TextLineBreak{"CT_TextLineBreak"}, runs{"runs"},
    content_children{"content_children"}, hyperlink{"hyperlink"}, is_placeholder{"is_placeholder"},
    placeholder_format{"placeholder_format"}, extract_text_element{"_extract_text_element"}, Picture{"Picture"},
    extract_image_element{"_extract_image_element"}, extract_table_element{"_extract_table_element"}, table{"table"},
    extract_chart_element{"_extract_chart_element"}, chart{"chart"}, GroupShape{"GroupShape"}, shapes{"shapes"},
    extract_shape_elements{"_extract_shape_elements"}, include_hidden_slides{"include_hidden_slides"},
    Presentation{"Presentation"}, create_base_element_metadata{"create_base_element_metadata"}, slides{"slides"},
    element{"_element"};
const Name blob{"blob"}, IMAGE{"IMAGE"}, BASE64{"BASE64"}, paragraphs{"paragraphs"}, type{"type"}, get{"get"};
}  // namespace names
// Stands in for a missing or blank title and is the starting title of a chart that could not be
// read; `init` also exports it.
constexpr const char *kUntitledChart = "Untitled Chart";

namespace structure = model::structure;

nb::object stripped(nb::handle text) { return text.attr(names::strip)(); }

// A capability of a shape (`has_text_frame`, `has_table`, `has_chart`);
// a shape kind without it answers false.
bool has(nb::handle shape, const char *capability) { return truthy(nb::getattr(shape, capability, nb::bool_(false))); }

// The library's name of an enumeration member: its text form cut after the
// last "." and before the first blank ("COLUMN_CLUSTERED (51)" gives
// COLUMN_CLUSTERED).
nb::str member_name(nb::handle member) {
    // Traced for "PP_PLACEHOLDER.TITLE (1)": the cut after the last dot leaves "TITLE (1)", and
    // the cut at the first blank leaves "TITLE". A text with neither is kept whole.
    std::string text = plain_text(member);
    size_t dot = text.rfind('.');
    if (dot != std::string::npos) text.erase(0, dot + 1);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) text.erase(blank);
    return str(text);
}

nb::object element(nb::handle text, const char *structure_name, nb::handle metadata) {
    return model::build_element(this_module.attr("Element"), text, nb::str(structure_name), metadata);
}

// ------------------------------------------------------------------ tables --

// An int, clamped to the range of a long long.
long long clamped(nb::handle value) {
    // Whatever does not fit is either far above or far below the range, so the sign picks the end:
    // 10^30 gives the maximum and -10^30 the minimum.
    if (std::optional<long long> n = small_int(value)) return *n;
    if (is_bool(value)) return truthy(value) ? 1 : 0;
    return compare(value, nb::int_(0), Py_GT) ? std::numeric_limits<long long>::max()
                                              : std::numeric_limits<long long>::min();
}

// A span as the table cell gives it, made to fit a long: a span past what a
// table can hold is clamped to the table below, like any span past its edge.
long span_of(nb::handle cell, const char *name) {
    nb::object value = cell.attr(name);
    // Accepts objects that define `__index__`; others, such as a text or a float, raise a
    // TypeError here.
    if (!is_int(value)) value = import_attr("operator", "index")(value);
    // The cast below loses nothing only while both types have the same size. On a platform with a
    // shorter `long` the build stops here instead of cutting spans off at run time.
    static_assert(sizeof(long) == sizeof(long long));
    return static_cast<long>(clamped(value));
}

// Gives exactly `rows` lists of `cols` texts. The text of a merged cell is repeated in each place
// it covers: a first row with "A" over two columns and then "B" becomes "A", "A", "B".
nb::list normalize_table(nb::handle self, nb::handle table) {
    nb::object table_rows = table.attr(names::rows);
    const size_t rows = nb::len(table_rows);
    const size_t cols = nb::len(nb::object(table.attr(names::columns)));
    nb::object logger = self.attr(names::logger);
    log::info(logger,
              cat("Normalizing table with ", std::to_string(rows), " rows and ", std::to_string(cols), " columns."));
    // Both counts come from the file, so they are checked before their product sizes the grid.
    check_grid_size(rows, cols, "The table");
    nb::str empty("");
    // Each place starts as the same empty text, which is what remains wherever no cell writes.
    std::vector<nb::object> grid(rows * cols, empty);
    // The cells row by row: the same cells as `table.cell(r, c)` gives, without
    // walking the rows again for every cell. The library's row sequence finds
    // each row by a new walk over all rows; when the table has the library's
    // layout (its row elements in a list), each row is made from its element
    // once, as the sequence makes it.
    nb::list row_list;
    // Each lookup may come back invalid when the library's internals look different; the tests
    // below then choose the plain walk over the row sequence.
    nb::object row_elements = attr_if_present(table_rows, "_tbl");
    if (row_elements.is_valid()) row_elements = attr_if_present(row_elements, "tr_lst");
    nb::object row_type = attr_if_present(import("pptx.table"), "_Row");
    // The element count must equal `rows`, since the grid was sized from that number; on any
    // mismatch the library's own sequence is used.
    if (row_elements.is_valid() && is_exact_list(row_elements) && row_type.is_valid() &&
        static_cast<size_t>(length(row_elements)) == rows) {
        for (nb::handle tr : row_elements) row_list.append(row_type(tr, table_rows));
    } else {
        row_list = to_list(table_rows);
    }
    size_t r = 0;
    for (nb::handle row : row_list) {
        // Keeps the grid index in range should the sequence yield more rows than its length said.
        if (r >= rows) break;
        nb::list cells = to_list(row.attr(names::cells));
        for (size_t c = 0; c < cols; ++c) {
            nb::object cell = item(cells, static_cast<Py_ssize_t>(c));
            // A covered cell is skipped because its merge origin, above or to the left, was
            // visited earlier and has already written this place. The origin test comes first so
            // that an origin itself is not skipped.
            if (!truthy(cell.attr(names::is_merge_origin)) && truthy(cell.attr(names::is_spanned))) continue;
            nb::object text = stripped(cell.attr(names::text));
            long height = span_of(cell, "span_height");
            long width = span_of(cell, "span_width");
            // A span that reaches past the table's edge is clamped to it.
            long fit_height = std::min<long>(height, static_cast<long>(rows - r));
            long fit_width = std::min<long>(width, static_cast<long>(cols - c));
            if (fit_height < height || fit_width < width)
                log::warning(logger, cat("Merged cell at row ", std::to_string(r), ", column ", std::to_string(c),
                                         " spans ", plain_text(cell.attr(names::span_height)), " x ",
                                         plain_text(cell.attr(names::span_width)),
                                         " cells past the table's edge; the span is clamped to the table."));
            // The grid is one flat vector, row after row. With 4 columns, a cell at row 1, column
            // 2 and offsets i = 1, j = 1 lands at (1 + 1) * 4 + 2 + 1 = 11, which is row 2, column
            // 3. A span of zero or less writes nothing.
            for (long i = 0; i < fit_height; ++i)
                for (long j = 0; j < fit_width; ++j) grid[(r + i) * cols + c + j] = text;
        }
        ++r;
    }
    // Rebuilt as a list of Python lists, the form in which the trimming step and the Markdown
    // rendering take a table.
    nb::list out;
    for (size_t i = 0; i < rows; ++i) {
        nb::list cells;
        for (size_t j = 0; j < cols; ++j) cells.append(grid[i * cols + j]);
        out.append(cells);
    }
    return out;
}

nb::object extract_table_element(nb::handle self, nb::handle table, nb::handle table_metadata) {
    // Called through the instance, so a subclass can change how cells are read and still have the
    // trimming, the check and the rendering below applied to its rows.
    nb::object grid = self.attr(names::normalize_table)(table);
    nb::object rows = this_module.get().attr("trim_table_empty_cells")(grid);
    // Checks the trimmed rows, ahead of the rendering that turns them into one text. The same rows
    // go into `raw_table`, so metadata and Markdown show the same table.
    check_table_text(rows, "The table");
    nb::str text = table::rows_to_markdown(rows);
    nb::object metadata = extend_metadata(table_metadata, {{"raw_table", rows}});
    return element(text, structure::TABLE, metadata);
}

// ------------------------------------------------------------------ charts --

nb::object chart_title(nb::handle chart) {
    // `has_title` has to be asked first: in python-pptx, reading `chart_title` on a chart without
    // a title creates one. A title that is blank once stripped is treated as missing.
    if (truthy(chart.attr(names::has_title))) {
        nb::object title = stripped(chart.attr(names::chart_title).attr(names::text_frame).attr(names::text));
        if (truthy(title)) return title;
    }
    return nb::str(kUntitledChart);
}

// Example: categories Q1 and Q2 with one series "Sales" holding only 3 give the rows "Category",
// "Sales"; "Q1", "3.0"; "Q2", "". The categories set the number of rows, so values past the last
// category are not shown.
nb::list build_raw_chart_table(nb::handle categories, nb::handle series_data) {
    nb::list header;
    header.append(nb::str("Category"));
    std::vector<nb::object> values;
    for (nb::handle series : series_data) {
        header.append(series["name"]);
        // Owned references to the values, in the same order as the header's names, so that column
        // and name stay matched.
        values.push_back(nb::borrow(series["values"]));
    }
    nb::list table;
    table.append(header);
    nb::str empty("");
    size_t i = 0;
    for (nb::handle label : categories) {
        nb::list row;
        row.append(label);
        for (auto &series_values : values) {
            // A series may be shorter than the categories, and a position may hold None; both end
            // in the empty text below, so each row is as long as the header.
            if (i < nb::len(series_values)) {
                nb::object value = series_values[i];
                if (!value.is_none()) {
                    // Goes through a float, so whole numbers show a decimal part, 3 as "3.0". A
                    // value that is no number raises; when called for a chart, the handler in
                    // `extract_chart_element` takes that error.
                    row.append(nb::str(nb::float_(value)));
                    continue;
                }
            }
            row.append(empty);
        }
        table.append(row);
        ++i;
    }
    return table;
}

// ---- chart data read from the points the chart holds ----
//
// The library sizes a chart's categories and values by the point counts the
// file declares (it makes a list entry for every declared position, and
// walks every position with a search of its own: a file may declare 10^9
// points with three present). Here the positions end at the last point the
// chart holds (categories and values alike) or the declared count, when
// that is smaller; what the library gives for the positions read is kept.
// A chart of another layout is read through the library.

// The integer an attribute value gives, or nothing.
std::optional<long long> integer(nb::handle value) {
    // A bool is refused although Python counts it as an int. A number past the range is clamped,
    // so a huge declared count still compares as huge.
    if (!is_int(value) || is_bool(value)) return std::nullopt;
    return clamped(value);
}

// What is known of one point list, either the categories or one series. With `through_library`
// set, the other two fields say nothing and the library's own reading is used.
struct ChartPoints {
    bool through_library = false;
    long long declared = 0;
    std::map<long long, nb::object> points;  // position -> the point element
    // The map is sorted by position, so its final key is the highest one. Without points the
    // answer is -1, which makes `last + 1` come to zero positions.
    long long last() const { return points.empty() ? -1 : points.rbegin()->first; }
};

// Points under `element` found by `paths` (the first path that finds any),
// each at the position its `idx` names; `first_wins` keeps the first point
// of a position (a search by position finds it), else the last (a mapping
// built from the points keeps it).
ChartPoints chart_points(nb::handle element, nb::handle declared_value, std::initializer_list<const char *> paths,
                         bool first_wins) {
    ChartPoints out;
    nb::object xpath = attr_if_present(element, "xpath");
    std::optional<long long> declared = integer(declared_value);
    // Without an `xpath` method or an integer count there is nothing to bound the reading by, so
    // the whole list is left to the library.
    if (!xpath.is_valid() || !declared) {
        out.through_library = true;
        return out;
    }
    out.declared = *declared;
    nb::object found;
    // The order of the paths is a preference: a later path is tried only while nothing has been
    // found. If none matches, `found` is empty and so is the map.
    for (const char *path : paths) {
        found = xpath(path);
        if (nb::len(found) > 0) break;
    }
    for (nb::handle point : found) {
        nb::object idx_value = point.attr(names::idx);
        std::optional<long long> idx = integer(idx_value);
        // Also keeps `last()` below the declared count: with 5 declared, a point at position 7 is
        // dropped and cannot add rows.
        if (!idx || *idx < 0 || *idx >= out.declared) continue;  // a position never looked up
        // Example: two points both at position 2, the first valued 5 and the second 9. `emplace`
        // leaves the 5 in place, while the assignment ends with the 9.
        if (first_wins)
            out.points.emplace(*idx, nb::borrow(point));
        else
            out.points[*idx] = nb::borrow(point);
    }
    return out;
}

// Points the library reads itself (the file's own layout is not there to check).
ChartPoints through_library() {
    ChartPoints out;
    out.through_library = true;
    return out;
}

// Takes the categories from the plot's first series. For categories in several levels only the
// first level's points are wanted: each level numbers its points on its own, so in one map the
// levels would overwrite each other. The second path serves categories without levels.
ChartPoints category_points(nb::handle plot) {
    nb::object xchart = attr_if_present(plot, "_element");
    if (!xchart.is_valid() || !nb::hasattr(xchart, "cat_pt_count")) return through_library();
    return chart_points(xchart, xchart.attr(names::cat_pt_count),
                        {"./c:ser[1]/c:cat//c:lvl[1]/c:pt", "./c:ser[1]/c:cat//c:pt"}, false);
}

ChartPoints value_points(nb::handle series) {
    nb::object element = attr_if_present(series, "_element");
    if (!element.is_valid()) return through_library();
    // An XY series keeps its numbers under `yVal`, the other kinds under `val`, so the type
    // decides which element holds the points.
    const bool xy = is_instance(series, this_module.attr("XySeries"));
    nb::object data = attr_if_present(element, xy ? "yVal" : "val");
    if (!data.is_valid()) return through_library();
    // The data element is known but absent: nothing declared and no points, which gives the series
    // an empty tuple of values and leaves the row count alone.
    if (data.is_none()) return ChartPoints{};  // no values
    if (!nb::hasattr(data, "ptCount_val")) return through_library();
    return chart_points(data, data.attr(names::ptCount_val), {".//c:pt"}, true);
}

// `series.values` for the first `rows` positions.
nb::object series_values(nb::handle series, const ChartPoints &points, long long rows) {
    if (points.through_library) return series.attr(names::values);
    nb::list values;
    // Example: a series that declares 10^9 points in a chart of 3 rows is read for 3 positions. If
    // it declares fewer than there are rows, the tuple is shorter and `build_raw_chart_table`
    // fills in the rest.
    const long long count = std::min(points.declared, rows);
    for (long long i = 0; i < count; ++i) {
        auto found = points.points.find(i);
        // A position without a point becomes None and later an empty cell, so the values after a
        // gap keep their place.
        values.append(found == points.points.end() ? nb::none() : nb::object(found->second.attr(names::value)));
    }
    return nb::tuple(values);
}

// Always one element per chart on return: a table with its type, a note that there is no data, or
// an "Unsupported Chart" line when reading failed. The failure stays with this chart, and the load
// goes on.
nb::object extract_chart_element(nb::handle self, nb::handle chart, nb::handle chart_metadata) {
    nb::object logger = self.attr(names::logger);
    nb::object text, metadata;
    try {
        nb::object title = chart_title(chart);
        nb::str type = member_name(chart.attr(names::chart_type));
        log::debug(logger, cat("Extracting chart: ", plain_text(title), " of type ", plain_text(type)));
        nb::object plots = chart.attr(names::plots);
        // Only the first plot is read, here and below. The plot count is tested first, since
        // `plots[0]` needs at least one plot.
        bool has_data = nb::len(plots) > 0 && nb::len(nb::object(plots[0].attr(names::categories))) > 0;
        if (has_data) {
            nb::object plot = plots[0];
            ChartPoints category = category_points(plot);
            std::vector<std::pair<nb::object, ChartPoints>> series_points;
            // Grows to the highest position held by the categories or by a series read point by
            // point. With categories up to position 2 and a series up to 4, the table gets 5 rows,
            // provided 5 categories are declared. A series left to the library answers -1 and adds
            // nothing.
            long long last = category.last();
            for (nb::handle series : plot.attr(names::series)) {
                series_points.emplace_back(nb::borrow(series), value_points(series));
                last = std::max(last, series_points.back().second.last());
            }
            nb::list categories;
            // Categories read through the library keep its full length; `last` plays no part for
            // them.
            if (category.through_library) {
                for (nb::handle c : plot.attr(names::categories)) categories.append(c.attr(names::label));
            } else {
                nb::object category_type = this_module.attr("Category");
                // With 10^9 categories declared and points at 0, 1 and 2, this makes 3. A missing
                // point is passed as None, so the library's own class decides the label of a gap.
                for (long long i = 0; i < std::min(category.declared, last + 1); ++i) {
                    auto found = category.points.find(i);
                    categories.append(category_type(found == category.points.end() ? nb::none() : found->second, i)
                                          .attr(names::label));
                }
            }
            // Counted from the finished list, not from `last`, so that the limit for the series is
            // right for categories from either source.
            const long long rows = static_cast<long long>(nb::len(categories));
            nb::list series_data;
            size_t index = 0;
            for (auto &[series, points] : series_points) {
                nb::object name = series.attr(names::name);
                nb::dict record;
                // The index starts at 0 and counts named series too: if the second of three series
                // has no name, it is called "Series 1".
                record["name"] = truthy(name) ? name : nb::object(str(cat("Series ", std::to_string(index))));
                record["values"] = series_values(series, points, rows);
                series_data.append(record);
                ++index;
            }
            // Called through the instance although the method is static, so a subclass can lay out
            // the table differently; the check and the Markdown below then work on its rows.
            nb::object raw = self.attr(names::build_raw_chart_table)(categories, series_data);
            check_table_text(raw, "The chart's table");
            nb::str markdown = table::rows_to_markdown(raw);
            text = str(cat("[Chart: ", plain_text(title), "]\n", plain_text(markdown), "\n\nType: ", plain_text(type)));
            metadata = extend_metadata(chart_metadata, {{"chart_type", type}, {"raw_chart_table", raw}});
        } else {
            // The metadata gets the same two keys as a chart with data, with an empty list for the
            // rows, so a reader of it need not test for a missing key.
            text = str(cat("[Chart: ", plain_text(title), "]\nType: ", plain_text(type), "\n(No data or empty plot)"));
            nb::list no_rows;
            metadata = extend_metadata(chart_metadata, {{"chart_type", type}, {"raw_chart_table", no_rows}});
        }
    } catch (nb::python_error &e) {
        // Interrupts and exits do not derive from `Exception`, so they pass through; the rest is
        // logged and turned into the fallback element.
        if (!e.matches(PyExc_Exception)) throw;
        log::warning(logger, cat("Chart extraction failed: ", plain_text(e.value())));
        nb::object title = nb::str(kUntitledChart);
        // The title read in the `try` block is out of scope here, and may be what failed, so it is
        // read again if the chart has the attribute.
        if (nb::hasattr(chart, "chart_title")) title = chart_title(chart);
        text = str(cat("[Unsupported Chart: ", plain_text(title), "]"));
        // The shape's metadata is used as it came: a chart that failed carries neither
        // `chart_type` nor `raw_chart_table`.
        metadata = nb::borrow(chart_metadata);
    }
    return element(text, structure::PARAGRAPH, metadata);
}

// ---------------------------------------------------------------- pictures --

nb::list extract_image_element(nb::handle self, nb::handle image, nb::handle image_metadata) {
    nb::handle module = this_module.get();
    nb::list out;
    nb::object blob;
    try {
        // Only this read sits in the `try` block, so an error from building the media object is
        // not mistaken for a damaged picture.
        blob = image.attr(names::image).attr(names::blob);
    } catch (nb::python_error &e) {
        std::string message = cat("Skipping picture shape: ", plain_text(e.value()));
        // Tested before the other kinds, and logged at debug level, because a linked picture is a
        // normal thing in a presentation; a damaged one gets a warning.
        if (e.matches(PyExc_ValueError)) {  // a linked picture: nothing embedded to read
            log::debug(self.attr(names::logger), message);
            return out;
        }
        // A damaged picture: a relationship to a part the package lacks, or no image fill.
        if (!e.matches(PyExc_KeyError) && !e.matches(module.attr(names::InvalidXmlError))) throw;
        log::warning(self.attr(names::logger), message);
        return out;
    }
    // `b2a_base64` ends its output with a line feed by default, which would become part of the
    // stored content; `newline=False` leaves it off. The bytes are then decoded into a text.
    nb::object content =
        import_attr("binascii", "b2a_base64")(blob, nb::arg("newline") = false).attr(names::decode)("ascii");
    nb::object media_type = module.attr(names::MediaType).attr(names::IMAGE);
    nb::object content_type = module.attr(names::MediaContentType).attr(names::BASE64);
    nb::object media = module.attr(names::Media)(nb::arg("media_type") = media_type, nb::arg("media_content") = content,
                                                 nb::arg("media_content_type") = content_type);
    // The id comes from the media object, so that has to exist first. The bracketed id in the
    // element's text is what ties it to the entry in the `media` metadata.
    std::string reference = cat("[", plain_text(media.attr(names::media_id)), "]");
    nb::list items;
    items.append(media.attr(names::model_dump)());
    nb::object metadata = extend_metadata(image_metadata, {{"media", items}});

    // Either step may be missing or None on a shape, so both lookups fall back to None and the
    // picture is then handled as one without a link.
    nb::object click = nb::getattr(image, "click_action", nb::none());
    nb::object hyperlink = click.is_none() ? nb::none() : nb::getattr(click, "hyperlink", nb::none());
    if (!click.is_none() && !hyperlink.is_none()) {
        nb::object address = hyperlink.attr(names::address);
        // The reference already has its brackets, so an id of m1 gives "[[m1]](address)". An empty
        // address counts as no link.
        if (truthy(address))
            out.append(element(self.attr(names::convert_hyperlink_to_markdown)(str(reference), address),
                               structure::PARAGRAPH, metadata));
    }
    // Shares its metadata with the link paragraph, so both elements carry the media entry.
    out.append(element(str(reference), structure::IMAGE, metadata));
    return out;
}

// -------------------------------------------------------------------- text --

nb::object extract_text_element(nb::handle self, nb::handle text_shape, nb::handle text_metadata) {
    nb::object logger = self.attr(names::logger);
    nb::list links;
    std::string text;
    bool first_line = true;
    nb::object paragraphs = text_shape.attr(names::text_frame).attr(names::paragraphs);
    nb::handle module = this_module.get();
    nb::object run_class = module.attr(names::Run), run_element = module.attr(names::CT_RegularTextRun),
               line_break = module.attr(names::CT_TextLineBreak);
    for (nb::handle paragraph : paragraphs) {
        // Blank paragraphs are dropped before the lines are joined, so they leave no empty lines
        // in the text.
        if (is_blank(paragraph.attr(names::text))) continue;
        std::string line;
        // `content_children` gives runs, fields and breaks in document order. Without the
        // paragraph's XML element only `runs` is left to read, and fields and breaks are then not
        // seen.
        nb::object p = nb::getattr(paragraph, "_p", nb::none());
        nb::object parts = p.is_none() ? paragraph.attr(names::runs) : p.attr(names::content_children);
        for (nb::handle part : parts) {
            nb::object run;
            if (p.is_none()) {
                run = nb::borrow(part);
            } else if (is_instance(part, run_element)) {
                // The children are XML elements; a run is wrapped in the library's run class
                // because its hyperlink is reached through that class.
                run = run_class(part, paragraph);
            } else {
                line += is_instance(part, line_break) ? std::string("\n") : to_utf8(part.attr(names::text));
                continue;
            }
            nb::object run_text = run.attr(names::text);
            nb::object address = nb::none();
            // Following a link can fail on its own, for instance on a broken relationship. The
            // run's text was read before, so it is kept as plain text and the paragraph goes on.
            try {
                address = run.attr(names::hyperlink).attr(names::address);
            } catch (nb::python_error &e) {
                if (!e.matches(PyExc_Exception)) throw;
                log::warning(logger, cat("Failed to extract hyperlink for run text '", plain_text(run_text),
                                         "': ", plain_text(e.value()), ". Falling back to plain text."));
                address = nb::none();
            }
            if (!address.is_none() && truthy(address)) {
                line += to_utf8(self.attr(names::convert_hyperlink_to_markdown)(run_text, address));
                // One entry per linked run, in reading order; an address used twice is listed
                // twice.
                links.append(address);
            } else {
                line += to_utf8(run_text);
            }
        }
        // The flag decides on the line feed, not whether `text` is empty, so a first line that
        // came out empty is still separated from the next.
        if (!first_line) text += '\n';
        first_line = false;
        text += line;
    }
    const bool has_links = nb::len(links) > 0;
    // python-pptx raises an error when `placeholder_format` is read on a shape that is not a
    // placeholder, so this test has to come first.
    const bool is_placeholder = truthy(text_shape.attr(names::is_placeholder));
    nb::object placeholder = is_placeholder
                                 ? nb::object(member_name(text_shape.attr(names::placeholder_format).attr(names::type)))
                                 : nb::none();
    // The keys `links` and `placeholder` are added only when there is something to record, hence
    // the four cases; an ordinary shape's metadata gains neither.
    nb::object metadata = has_links && is_placeholder
                              ? extend_metadata(text_metadata, {{"links", links}, {"placeholder", placeholder}})
                          : has_links      ? extend_metadata(text_metadata, {{"links", links}})
                          : is_placeholder ? extend_metadata(text_metadata, {{"placeholder", placeholder}})
                                           : extend_metadata(text_metadata, {});
    return element(str(text), structure::UNCATEGORIZED_TEXT, metadata);
}

// ------------------------------------------------------------------ shapes --

nb::list extract_shape_elements(nb::handle self, nb::handle shape, nb::handle shape_metadata) {
    nb::handle module = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::list out;
    // The capability is asked before `text_frame` is read, because some kinds of shape, such as
    // groups, have no such attribute.
    if (has(shape, "has_text_frame") && !is_blank(shape.attr(names::text_frame).attr(names::text))) {
        log::debug(logger, "Extracting text element.");
        out.append(self.attr(names::extract_text_element)(shape, shape_metadata));
    } else if (is_instance(shape, module.attr(names::Picture))) {
        log::debug(logger, "Extracting image element.");
        for (nb::handle e : self.attr(names::extract_image_element)(shape, shape_metadata)) out.append(e);
    } else if (has(shape, "has_table")) {
        log::debug(logger, "Extracting table element.");
        out.append(self.attr(names::extract_table_element)(shape.attr(names::table), shape_metadata));
    } else if (has(shape, "has_chart")) {
        log::debug(logger, "Extracting chart element.");
        out.append(self.attr(names::extract_chart_element)(shape.attr(names::chart), shape_metadata));
    } else if (is_instance(shape, module.attr(names::GroupShape))) {
        // The shapes of a group are content like the slide's own, in order.
        RecursionGuard nesting(" while reading group shapes");
        log::debug(logger, "Extracting group shape elements.");
        // Members go back through the instance's method with the group's own metadata. The results
        // are appended one by one, so nested groups come out as one flat list in depth-first
        // order.
        for (nb::handle member : shape.attr(names::shapes))
            for (nb::handle e : self.attr(names::extract_shape_elements)(member, shape_metadata)) out.append(e);
    }
    return out;
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle module = this_module.get();
    nb::object logger = self.attr(names::logger);
    const bool include_hidden = truthy(self.attr(names::include_hidden_slides));
    log::info(logger, cat("Loading PPTX from source: ", plain_text(source),
                          ", hidden slides included: ", plain_text(self.attr(names::include_hidden_slides))));
    // Runs before the library opens the source, so that an error from the check ends the load with
    // nothing parsed.
    check_package(source, false);
    nb::object presentation = module.attr(names::Presentation)(source);
    // Made once per file; each slide below builds its own metadata from these fields.
    nb::object base =
        module.attr(names::create_base_element_metadata)(metadata_source(source, kwargs), model::source_type::PPTX);
    nb::object metadata_cls = this_module.attr("ElementMetadata");
    nb::list elements;
    size_t number = 0;
    for (nb::handle slide : presentation.attr(names::slides)) {
        // Counted before the hidden test, so numbers match the positions in the presentation: with
        // slide 2 of 3 skipped, the elements carry 1 and 3.
        ++number;
        // The attribute is often absent, and a slide without it counts as visible.
        nb::object show = slide.attr(names::element).attr(names::get)("show");
        if (!show.is_none() && show.equal(nb::str("0")) && !include_hidden) {
            log::debug(logger, cat("Skipping hidden slide ", std::to_string(number)));
            continue;
        }
        // New fields for each slide, since the number is written into them; elements of earlier
        // slides keep their own metadata object.
        nb::dict fields = model::base_metadata_fields(base);
        fields["slide_number"] = number;
        nb::object slide_metadata = model::make_metadata(metadata_cls, fields);
        nb::object extract = self.attr(names::extract_shape_elements);
        for (nb::handle shape : slide.attr(names::shapes))
            for (nb::handle e : extract(shape, slide_metadata)) elements.append(e);
    }
    // Elements stay objects while they are gathered and are turned into mappings once, at the end.
    return model::to_list_dict(elements);
}

void init(nb::module_ &m) {
    // The base class is fetched first because the class built below derives from it.
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    // The functions above find these classes by name on the module at call time, so a binding that
    // is dropped here shows up only when a shape needs it.
    m.attr("Presentation") = vt::import_attr("pptx", "Presentation");
    m.attr("Picture") = vt::import_attr("pptx.shapes.picture", "Picture");
    m.attr("GroupShape") = vt::import_attr("pptx.shapes.group", "GroupShape");
    m.attr("InvalidXmlError") = vt::import_attr("pptx.exc", "InvalidXmlError");
    vt::bind_names(m, "pptx.oxml.text", {"CT_RegularTextRun", "CT_TextLineBreak"});
    m.attr("_Run") = vt::import_attr("pptx.text.text", "_Run");
    m.attr("XySeries") = vt::import_attr("pptx.chart.series", "XySeries");
    m.attr("Category") = vt::import_attr("pptx.chart.category", "Category");
    vt::bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaType", "MediaContentType"});
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    vt::bind_names(m, "vorn_tavrine.loader.loader_utils",
                   {"create_base_element_metadata", "trim_table_empty_cells", "validate_file_extension"});
    m.attr("PPTX") = vt::model::source_type::PPTX;
    m.attr("UNTITLED_CHART") = kUntitledChart;
    log::bind_logger_manager(m);

    // Made apart from the class so that it can be wrapped in the file extension check when it is
    // registered as `load` below.
    nb::object load_fn = load_method(
        &load,
        "The element mappings of the PPTX file at `source`, slide by slide: text, table, chart and picture\n"
        "elements of every shape (group shapes walked in order); `loaded_elements` is not read.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.");
    vt::ClassBuilder(m, "PythonPPTXLoader")
        .base(base)
        .doc("Loads a PPTX presentation into text, table, chart and picture elements, slide by slide.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle include_hidden_slides) {
                // Stored as given. `load` takes its truth value at each call, so a change of the
                // attribute applies to the next load.
                nb::setattr(self, "include_hidden_slides", include_hidden_slides);
                nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
            },
            nb::sig("def __init__(self, include_hidden_slides: bool = False) -> None"),
            nb::arg("include_hidden_slides").none() = false,
            "Stores `include_hidden_slides` (whether hidden slides are loaded) and creates the logger.")
        .method("load", with_file_extension_check(load_fn, nb::str("pptx"), nb::str("PythonPPTX Loader")))
        .def("_extract_shape_elements", &extract_shape_elements,
             nb::sig("def _extract_shape_elements(self, shape: pptx.shapes.base.BaseShape, shape_metadata: "
                     "ElementMetadata) -> list[Element]"),
             nb::arg("shape"), nb::arg("shape_metadata"), "The elements of one shape, by its kind.")
        .def("_extract_text_element", &extract_text_element,
             nb::sig("def _extract_text_element(self, text_shape: pptx.shapes.base.BaseShape, text_metadata: "
                     "ElementMetadata) -> Element"),
             nb::arg("text_shape"), nb::arg("text_metadata"), "The text element of one shape.")
        .def(
            "_convert_hyperlink_to_markdown",
            [](nb::handle, nb::handle content, nb::handle link) {
                return vt::str(vt::cat("[", vt::plain_text(content), "](", vt::plain_text(link), ")"));
            },
            nb::sig("def _convert_hyperlink_to_markdown(self, content: str, link: str) -> str"), nb::arg("content"),
            nb::arg("link"), "\"[content](link)\", nothing escaped.")
        .def("_extract_image_element", &extract_image_element,
             nb::sig("def _extract_image_element(self, image: pptx.shapes.picture.Picture, image_metadata: "
                     "ElementMetadata) -> list[Element]"),
             nb::arg("image"), nb::arg("image_metadata"), "The image elements of a picture shape (possibly none).")
        .def("_extract_table_element", &extract_table_element,
             nb::sig("def _extract_table_element(self, table: pptx.table.Table, table_metadata: ElementMetadata) -> "
                     "Element"),
             nb::arg("table"), nb::arg("table_metadata"), "The table element of a shape's table.")
        .def("_normalize_table", &normalize_table,
             nb::sig("def _normalize_table(self, table: pptx.table.Table) -> list[list[str]]"), nb::arg("table"),
             "The table's cell texts, merged spans filled in and clamped to the table.")
        .def("_extract_chart_element", &extract_chart_element,
             nb::sig("def _extract_chart_element(self, chart: pptx.chart.chart.Chart, chart_metadata: ElementMetadata) "
                     "-> Element"),
             nb::arg("chart"), nb::arg("chart_metadata"), "The table element of a shape's chart.")
        .def_static(
            "_build_raw_chart_table",
            [](nb::handle categories, nb::handle series_data) {
                // A static method gets no instance, so the function takes just the two tables'
                // parts, even when it is called through `self`.
                return build_raw_chart_table(categories, series_data);
            },
            nb::sig(
                "def _build_raw_chart_table(categories: list[typing.Any], series_data: dict[str, list[typing.Any]]) "
                "-> list[list[str]]"),
            nb::arg("categories"), nb::arg("series_data"), "The rows of a chart's table: categories by series.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pptx

VT_MODULE(vt::loader::pptx::kModule, vt::loader::pptx::init);

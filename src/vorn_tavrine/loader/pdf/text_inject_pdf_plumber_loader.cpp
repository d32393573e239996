// `TextInjectPDFPlumberLoader`: pdfplumber finds the tables of every page and
// their cells; every cell is then refilled with the words that the PDF word
// loader finds inside its box (words set larger than the threshold left out),
// so that cell texts come from exact word positions. A word may cross a box's
// edge by `kTolerance` units (glyph boxes are taller than the glyphs, and both
// boxes are rounded); it goes to the innermost cell that holds it, and the
// tables of a page are refilled smallest first, so that a frame around the
// page or around a table does not take the words of the tables inside it. The
// tables become Markdown table elements, folded into a chain's earlier
// elements by coordinates when there are any; the words themselves are never
// returned.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_table_elements.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"

namespace vt::loader::pdf {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pdf.text_inject_pdf_plumber_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, text{"text"}, font_size{"font_size"}, page_number{"page_number"},
    coordinates{"coordinates"}, bbox{"bbox"}, cells{"cells"}, width{"width"}, height{"height"}, pages{"pages"},
    close{"close"}, font_size_threshold{"font_size_threshold"};
}  // namespace names

const Step get_paragraph_font_size_step{"_get_paragraph_font_size"};
const Step filter_outlier_elements_step{"_filter_outlier_elements"};
const Step get_coordinates_from_bbox_step{"_get_coordinates_from_bbox"};
const Step is_element_inside_box_step{"_is_element_inside_box"};
const Step inject_text_to_table_step{"_inject_text_to_table"};
const Step create_table_element_step{"_create_table_element"};

nb::object font_size_of(nb::handle element) {
    return record::get_or(element.attr(names::metadata), names::font_size, nb::int_(0));
}

nb::object get_paragraph_font_size(nb::handle elements) {
    nb::dict frequency;
    std::vector<std::pair<nb::object, long long>> counts;  // in order of first appearance
    for (nb::handle element : elements) {
        nb::object size = font_size_of(element);
        if (nb::handle at = dict_value(frequency, size)) {
            ++counts[static_cast<size_t>(as_long_long(at))].second;
            continue;
        }
        set_item(frequency, size, nb::int_(counts.size()));
        counts.emplace_back(size, 1);
    }
    if (counts.empty()) return nb::int_(0);
    const std::pair<nb::object, long long> *best = &counts.front();
    for (const auto &entry : counts)
        if (entry.second > best->second) best = &entry;
    return best->first;
}

nb::list filter_outlier_elements(nb::handle elements, nb::handle threshold) {
    nb::list kept;
    for (nb::handle element : elements)
        if (compare(font_size_of(element), threshold, Py_LE)) kept.append(element);
    return kept;
}

// ------------------------------------------------------------ containment --

// How far, in page units, a word may reach past the edge of a box that holds
// it.
constexpr long kTolerance = 2;

bool is_element_inside_box(nb::handle element_coordinates, nb::handle box_coordinates) {
    if (length(element_coordinates) != COORDINATES_LENGTH || length(box_coordinates) != COORDINATES_LENGTH)
        return false;
    nb::object e[4], b[4];
    for (Py_ssize_t i = 0; i < 4; ++i) {
        e[i] = vt::item(element_coordinates, i);
        b[i] = vt::item(box_coordinates, i);
    }
    nb::int_ tolerance(kTolerance);
    return compare(e[0], b[0] - tolerance, Py_GE) && compare(e[1], b[1] + tolerance, Py_LE) &&
           compare(e[2], b[2] + tolerance, Py_LE) && compare(e[3], b[3] - tolerance, Py_GE);
}

// A coordinates value as four doubles when it is a list of four exact ints or
// floats that doubles hold exactly; nothing for a value of another length; and
// `numeric = false` for anything else, which then goes through Python's own
// comparisons.
struct Numbers {
    bool complete = false;
    bool numeric = true;
    std::array<double, 4> v{};
};

Numbers read_numbers(nb::handle coordinates) {
    Numbers out;
    const Py_ssize_t n = length(coordinates);
    if (n != COORDINATES_LENGTH) return out;
    for (Py_ssize_t i = 0; i < 4; ++i) {
        nb::object value = vt::item(coordinates, i);
        if (is_exact_float(value)) {
            out.v[i] = as_double(value);
        } else if (is_exact_int(value)) {
            const std::optional<long long> n = small_int(value);
            const long long x = n.value_or(0);
            if (!n || x > (1LL << 53) || x < -(1LL << 53)) {
                out.numeric = false;
                return out;
            }
            out.v[i] = static_cast<double>(x);
        } else {
            out.numeric = false;
            return out;
        }
    }
    out.complete = true;
    return out;
}

// `is_element_inside_box` on plain numbers.
bool inside(const std::array<double, 4> &e, const std::array<double, 4> &b) {
    const double t = static_cast<double>(kTolerance);
    return e[0] >= b[0] - t && e[1] <= b[1] + t && e[2] <= b[2] + t && e[3] >= b[3] - t;
}

// How well a cell that holds a word fits it: first how far the word reaches
// past the cell's edges, then the cell's area (the innermost of nested cells
// is the smallest), then the cell's place in the table's order. A word that
// lies wholly inside one cell and within the tolerance of its neighbour goes
// to the first; of a frame and the cell inside it, to the inner one. NaN
// counts as infinite, so that the order is total.
struct Fit {
    double overshoot, area;
    size_t position;
    bool operator<(const Fit &o) const {
        if (overshoot != o.overshoot) return overshoot < o.overshoot;
        if (area != o.area) return area < o.area;
        return position < o.position;
    }
};

double finite_or_max(double value) { return std::isnan(value) ? std::numeric_limits<double>::infinity() : value; }

Fit fit_of(const std::array<double, 4> &e, const std::array<double, 4> &b, size_t position) {
    const double overshoot = std::max({0.0, b[0] - e[0], e[1] - b[1], e[2] - b[2], b[3] - e[3]});
    const double area = std::fabs(b[1] - b[0]) * std::fabs(b[2] - b[3]);
    return Fit{finite_or_max(overshoot), finite_or_max(area), position};
}

// A cell's fit when it or the word is not plain numbers: after every cell
// that is, in the table's order.
Fit unranked(size_t position) {
    const double inf = std::numeric_limits<double>::infinity();
    return Fit{inf, inf, position};
}

// The cells of one table, indexed by the slabs between their distinct left
// and right edges and between their distinct top and bottom edges, each edge
// moved out by the tolerance, so that the cells that hold a word are found
// among the few around the word's top-left corner.
class CellIndex {
  public:
    explicit CellIndex(const std::vector<Numbers> &cells) : cells_(cells) {
        const double t = static_cast<double>(kTolerance);
        for (const Numbers &c : cells_) {
            if (!indexed(c)) continue;
            xs_.push_back(c.v[0] - t);
            xs_.push_back(c.v[1] + t);
            ys_.push_back(c.v[3] - t);
            ys_.push_back(c.v[2] + t);
        }
        unique(xs_);
        unique(ys_);
        for (size_t k = 0; k < cells_.size(); ++k) {
            const Numbers &c = cells_[k];
            if (!c.complete) continue;  // holds nothing
            if (!indexed(c)) {
                unindexed_.push_back(k);  // infinite or inverted edges: tried for every word
                continue;
            }
            const auto [x_from, x_to] = slabs(xs_, c.v[0] - t, c.v[1] + t);
            const auto [y_from, y_to] = slabs(ys_, c.v[3] - t, c.v[2] + t);
            for (size_t x = x_from; x <= x_to; ++x)
                for (size_t y = y_from; y <= y_to; ++y) buckets_[key(x, y)].push_back(k);
        }
    }

    // The position of the cell that fits the word best among those that hold
    // it, or -1.
    long best_holding(const std::array<double, 4> &word) const {
        std::optional<Fit> best;
        auto consider = [&](const std::vector<size_t> &candidates) {
            for (size_t k : candidates) {
                if (!inside(word, cells_[k].v)) continue;
                const Fit fit = fit_of(word, cells_[k].v, k);
                if (!best || fit < *best) best = fit;
            }
        };
        consider(unindexed_);
        if (!xs_.empty()) {
            if (!(word[0] <= word[1]) || !(word[3] <= word[2])) {
                // An inverted word box may lie in a cell without its corner doing so.
                std::vector<size_t> all(cells_.size());
                for (size_t k = 0; k < all.size(); ++k) all[k] = k;
                consider(all);
            } else {
                for (size_t x : around(xs_, word[0]))
                    for (size_t y : around(ys_, word[3])) {
                        auto it = buckets_.find(key(x, y));
                        if (it != buckets_.end()) consider(it->second);
                    }
            }
        }
        return best ? static_cast<long>(best->position) : -1;
    }

  private:
    // A complete cell with finite edges, left not past right and top not
    // below bottom.
    static bool indexed(const Numbers &c) {
        const auto &v = c.v;
        return c.complete && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]) &&
               v[0] <= v[1] && v[3] <= v[2];
    }
    static void unique(std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }
    static size_t index_of(const std::vector<double> &edges, double value) {
        return static_cast<size_t>(std::lower_bound(edges.begin(), edges.end(), value) - edges.begin());
    }
    // Slab j lies between edges j and j + 1; a cell from edge a to edge b
    // covers slabs a to b - 1 (slab a alone when a == b).
    static std::pair<size_t, size_t> slabs(const std::vector<double> &edges, double from, double to) {
        const size_t a = index_of(edges, from), b = index_of(edges, to);
        return {a, b > a ? b - 1 : a};
    }
    // The slabs whose cells may hold a point: the one it lies in and, on an
    // edge, the one that ends there.
    static std::vector<size_t> around(const std::vector<double> &edges, double point) {
        if (!(point >= edges.front()) || !(point <= edges.back())) return {};
        size_t j = static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), point) - edges.begin()) - 1;
        if (edges[j] == point && j > 0) return {j - 1, j};
        return {j};
    }
    static unsigned long long key(size_t x, size_t y) { return (static_cast<unsigned long long>(x) << 32) | y; }

    const std::vector<Numbers> &cells_;
    std::vector<double> xs_, ys_;
    std::vector<size_t> unindexed_;
    std::unordered_map<unsigned long long, std::vector<size_t>> buckets_;
};

// ------------------------------------------------------------------ refill --

nb::tuple inject_text_to_table(nb::handle self, nb::handle extracted_table, nb::handle table_metadata,
                               nb::handle elements, nb::handle page_number) {
    nb::object to_coordinates = self.attr(get_coordinates_from_bbox_step.name());
    nb::object table_coordinates = to_coordinates(table_metadata.attr(names::bbox));
    std::vector<nb::object> cell_coordinates;
    for (nb::handle cell : table_metadata.attr(names::cells)) cell_coordinates.push_back(to_coordinates(cell));
    std::vector<std::vector<nb::object>> cells_content(cell_coordinates.size());
    nb::list remaining_elements;

    // Python's own comparisons unless every position is plain numbers and the
    // containment test is the class's own.
    const bool own_test = is_element_inside_box_step.is_own(self);
    std::vector<Numbers> cells;
    Numbers table_box = read_numbers(table_coordinates);
    bool fast = own_test && (table_box.numeric || !table_box.complete);
    if (fast) {
        cells.reserve(cell_coordinates.size());
        for (const nb::object &c : cell_coordinates) {
            cells.push_back(read_numbers(c));
            if (!cells.back().numeric) fast = false;
        }
    }
    std::optional<CellIndex> index;
    if (fast && table_box.complete) index.emplace(cells);
    nb::object test = self.attr(is_element_inside_box_step.name());

    for (nb::handle element : elements) {
        record::View metadata(element.attr(names::metadata));
        nb::object page = metadata.get_or(names::page_number, nb::none());
        nb::object coordinates = metadata.get_or(names::coordinates, nb::list());
        long taker = -1;
        bool in_table = false;
        if (equal(page, page_number)) {
            Numbers word;
            if (fast) word = read_numbers(coordinates);
            if (fast && (word.numeric || !word.complete)) {
                in_table = word.complete && table_box.complete && inside(word.v, table_box.v);
                if (in_table) taker = index->best_holding(word.v);
            } else {
                in_table = truthy(test(coordinates, table_coordinates));
                if (in_table) {
                    const Numbers word_numbers = read_numbers(coordinates);
                    std::optional<Fit> best;
                    for (size_t k = 0; k < cell_coordinates.size(); ++k) {
                        if (!truthy(test(coordinates, cell_coordinates[k]))) continue;
                        Fit fit = unranked(k);
                        if (word_numbers.complete) {
                            const Numbers cell = read_numbers(cell_coordinates[k]);
                            if (cell.complete) fit = fit_of(word_numbers.v, cell.v, k);
                        }
                        if (!best || fit < *best) best = fit;
                    }
                    if (best) taker = static_cast<long>(best->position);
                }
            }
        }
        if (taker >= 0)
            cells_content[static_cast<size_t>(taker)].push_back(element.attr(names::text));
        else
            remaining_elements.append(element);
    }

    // Column by column, each from the top: every position that is not None
    // takes the next cell's words.
    nb::str blank(" ");
    const Py_ssize_t rows = length(extracted_table);
    const Py_ssize_t columns = length(vt::item(extracted_table, 0));
    std::vector<nb::object> grid_rows;
    for (Py_ssize_t r = 0; r < rows; ++r) grid_rows.push_back(vt::item(extracted_table, r));
    size_t next = 0;
    for (Py_ssize_t c = 0; c < columns; ++c)
        for (Py_ssize_t r = 0; r < rows; ++r) {
            nb::object value = vt::item(grid_rows[static_cast<size_t>(r)], c);
            if (value.is_none()) continue;
            if (next >= cells_content.size()) raise(PyExc_IndexError, "list index out of range");
            std::vector<nb::object> &words = cells_content[next++];
            nb::object content;
            if (words.empty()) {
                content = nb::str("");
            } else if (words.size() == 1) {
                content = words.front();
            } else {
                nb::list parts;
                for (nb::object &w : words) parts.append(w);
                content = blank.attr("join")(parts);
            }
            set_item(grid_rows[static_cast<size_t>(r)], nb::int_(c), content);
        }
    return nb::make_tuple(nb::borrow(extracted_table), remaining_elements);
}

nb::object create_table_element(nb::handle self, nb::handle table, nb::handle table_metadata, nb::handle page_number,
                                nb::handle page_width, nb::handle page_height, nb::handle element_metadata) {
    nb::str empty("");
    nb::list rows;
    for (nb::handle row : table) {
        nb::list cells;
        for (nb::handle cell : row) cells.append(cell.is_none() ? nb::handle(empty) : cell);
        rows.append(cells);
    }
    nb::object trimmed = this_module.attr("trim_table_empty_cells")(rows);
    nb::object coordinates = get_coordinates_from_bbox_step.call(self, table_metadata.attr(names::bbox));
    return tables::table_element(this_module.get(), trimmed, element_metadata,
                                 {{"coordinates", coordinates},
                                  {"layout_width", page_width},
                                  {"layout_height", page_height},
                                  {"page_number", page_number},
                                  {"raw_table", trimmed}},
                                 cat("The table on page ", plain_text(page_number)));
}

// The area of a box (x0, top, x1, bottom); infinite for a box that is not
// four plain numbers, which then comes last.
double box_area(nb::handle bbox) {
    const Numbers box = read_numbers(bbox);
    if (!box.complete) return std::numeric_limits<double>::infinity();
    return finite_or_max(std::fabs(box.v[2] - box.v[0]) * std::fabs(box.v[3] - box.v[1]));
}

// Whether a refilled grid holds a cell with text: a table whose cells all
// ended up empty would only stand in for the page's text inside its box.
bool has_text(nb::handle grid) {
    for (nb::handle row : grid)
        for (nb::handle cell : row)
            if (!cell.is_none() && !is_blank(cell)) return true;
    return false;
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    nb::object word_mappings = this_module.attr("PDFMinerWordLoader")().attr("load")(source);
    nb::object words = this_module.attr("Element").attr("from_list_dict")(word_mappings);
    nb::object threshold = kwarg(kwargs, names::font_size_threshold, nb::none());
    if (threshold.is_none()) {
        nb::object size = get_paragraph_font_size_step.call(self, words);
        threshold = size * nb::int_(2);
    }
    nb::object working = filter_outlier_elements_step.call(self, words, threshold);

    nb::list elements;
    tables::with_plumber_document(this_module.get(), source, [&](nb::handle document) {
        nb::object inject = self.attr(inject_text_to_table_step.name());
        nb::object create = self.attr(create_table_element_step.name());
        long long number = 0;
        for (nb::handle page : document.attr(names::pages)) {
            nb::object page_number = nb::int_(++number);
            nb::object width = round_half_even(page.attr(names::width));
            nb::object height = round_half_even(page.attr(names::height));
            nb::object grids = page.attr("extract_tables")();
            std::vector<nb::object> found;
            for (nb::handle table : page.attr("find_tables")()) found.push_back(nb::borrow(table));
            // Smallest first, so that a table inside another takes its own words.
            std::vector<size_t> order(found.size());
            std::vector<double> areas;
            for (size_t k = 0; k < found.size(); ++k) {
                order[k] = k;
                areas.push_back(box_area(found[k].attr(names::bbox)));
            }
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return areas[a] < areas[b]; });
            std::vector<nb::object> refilled(found.size());
            for (size_t k : order) {
                nb::object pair = inject(vt::item(grids, static_cast<Py_ssize_t>(k)), found[k], working, page_number);
                refilled[k] = vt::item(pair, 0);
                working = vt::item(pair, 1);
            }
            for (size_t k = 0; k < found.size(); ++k)
                if (has_text(refilled[k]))
                    elements.append(create(refilled[k], found[k], page_number, width, height, base));
            page.attr(names::close)();
        }
    });
    return tables::merged_result(this_module.get(), elements, loaded_elements, kwargs);
}

void init(nb::module_ &m) {
    m.attr("BaseLoader") = base_loader_class();
    m.attr("pdfplumber") = import("pdfplumber");
    m.attr("PDFMinerWordLoader") = import_attr("vorn_tavrine.loader.pdf.pdf_miner_word_loader", "PDFMinerWordLoader");
    tables::bind_table_loader_names(m);
    bind_names(m, "vorn_tavrine.loader.pdf.pdf_loader_utils",
               {"COORDINATES_LENGTH", "merge_loaded_elements_by_coordinates"});

    nb::object guarded = tables::checked_merging_load(
        m, "Text Inject PDF Plumber Loader",
        "One table element mapping per table that pdfplumber finds on the pages of the PDF file at\n"
        "`source`, every cell refilled with the words of `PDFMinerWordLoader` inside its box (words set\n"
        "larger than the threshold left out; a word may cross a box's edge by 2 units and goes to the\n"
        "innermost cell that holds it, the tables of a page refilled smallest first); a table whose cells\n"
        "all end up empty gives no element. With earlier element mappings in `loaded_elements`, the\n"
        "tables are merged into them by coordinates\n",
        "  font_size_threshold (default None): the largest word font size that may enter a cell; None\n"
        "    means twice the most frequent word font size of the document.\n",
        &load);
    nb::object cls =
        ClassBuilder(m, "TextInjectPDFPlumberLoader")
            .base(m.attr("BaseLoader"))
            .doc(
                "Loads the tables of a PDF file with pdfplumber, every cell refilled with the exact words inside\n"
                "it, as Markdown table elements merged into the elements of an earlier loader of the chain.")
            .method("load", guarded)
            .def(
                "_get_paragraph_font_size",
                [](nb::handle, nb::handle elements) { return get_paragraph_font_size(elements); },
                nb::sig("def _get_paragraph_font_size(self, elements: list[Element]) -> float"),
                nb::arg("elements").none(),
                "The most frequent metadata font_size of the elements (the first met among equals; 0 for none).")
            .def(
                "_filter_outlier_elements",
                [](nb::handle, nb::handle elements, nb::handle threshold) {
                    return filter_outlier_elements(elements, threshold);
                },
                nb::sig("def _filter_outlier_elements(self, elements: list[Element], font_size_threshold: float) -> "
                        "list[Element]"),
                nb::arg("elements").none(), nb::arg("font_size_threshold").none(),
                "The elements whose font_size (0 when absent) is at most the threshold, in order.")
            .def(
                "_get_coordinates_from_bbox", [](nb::handle, nb::handle bbox) { return bbox_to_coordinates(bbox); },
                nb::sig("def _get_coordinates_from_bbox(self, bbox: collections.abc.Sequence[float]) -> list[int]"),
                nb::arg("bbox").none(),
                "The box (x0, top, x1, bottom) as coordinates [left, right, bottom, top], rounded (halves to even).")
            .def(
                "_is_element_inside_box",
                [](nb::handle, nb::handle element_coordinates, nb::handle box_coordinates) {
                    return is_element_inside_box(element_coordinates, box_coordinates);
                },
                nb::sig("def _is_element_inside_box(self, element_coordinates: list[int], box_coordinates: "
                        "list[int]) -> bool"),
                nb::arg("element_coordinates").none(), nb::arg("box_coordinates").none(),
                "True when the first coordinates lie inside the second, crossing none of its edges by more than\n"
                "2 units; False when either is not four values long.")
            .def("_inject_text_to_table", &inject_text_to_table,
                 nb::sig("def _inject_text_to_table(self, extracted_table: list[list[str | None]], "
                         "table_metadata: pdfplumber.table.Table, elements: list[Element], page_number: int) -> "
                         "tuple[list[list[str | None]], list[Element]]"),
                 nb::arg("extracted_table").none(), nb::arg("table_metadata").none(), nb::arg("elements").none(),
                 nb::arg("page_number").none(),
                 "Refills the grid in place, column by column, with the words inside each cell (joined by one\n"
                 "blank); a word held by several cells goes to the one it crosses least, then the smallest, then\n"
                 "the first. Returns the grid and the words that no cell of the table took.")
            .def("_create_table_element", &create_table_element,
                 nb::sig("def _create_table_element(self, table: list[list[str | None]], "
                         "table_metadata: pdfplumber.table.Table, page_number: int, page_width: int, "
                         "page_height: int, element_metadata: ElementMetadata) -> Element"),
                 nb::arg("table").none(), nb::arg("table_metadata").none(), nb::arg("page_number").none(),
                 nb::arg("page_width").none(), nb::arg("page_height").none(), nb::arg("element_metadata").none(),
                 "The table element of one refilled grid.")
            .build();
    get_paragraph_font_size_step.remember(cls);
    filter_outlier_elements_step.remember(cls);
    get_coordinates_from_bbox_step.remember(cls);
    is_element_inside_box_step.remember(cls);
    inject_text_to_table_step.remember(cls);
    create_table_element_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);

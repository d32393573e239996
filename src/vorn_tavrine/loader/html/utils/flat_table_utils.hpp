// The flat table builder's steps, for the flat loader's tree walk, which
// builds the grids of its own row records with them.
#pragma once
#include <utility>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::html::utils {

inline constexpr const char *kFlatTableUtilsModule = "vorn_tavrine.loader.html.utils.flat_table_utils";

// Whether every step and entry of `self` (a `FlatTableUtils`) is the class's
// own and the module's `deepcopy` the standard library's.
bool flat_table_steps_are_own(nb::handle self);

// The column-count and cell steps of the class, which the grid core checks
// and runs.
const Step &flat_update_col_count_step();
const Step &flat_populate_cell_step();

// `_extract_table_row_type` over rows of any form: `tags(x)` gives the tag
// list of a row or cell (an invalid object for none) and `cells(row)` the
// row's cells. A row under `thead` is a header row, one under `tfoot` a
// footer row; a row with cells, every one a `th`, is a header row too, and
// any other a body row.
template <class Rows, class Tags, class Cells>
nb::list table_row_types(const Rows &rows, Tags &&tags, Cells &&cells) {
    const nb::str header("header"), body("body"), footer("footer"), thead("thead"), tfoot("tfoot"), th("th");
    const auto holds = [](nb::handle list, nb::handle tag) { return list.is_valid() && contains(list, tag); };
    nb::list types;
    for (const auto &row : rows) {
        nb::object row_tags = tags(row);
        if (holds(row_tags, thead)) {
            types.append(header);
            continue;
        }
        if (holds(row_tags, tfoot)) {
            types.append(footer);
            continue;
        }
        bool all_th = false;
        for (const auto &cell : cells(row))
            if (!(all_th = holds(tags(cell), th))) break;
        types.append(all_th ? header : body);
    }
    return types;
}

namespace table_keys {
inline const Name media{"media"}, append{"append"};
}  // namespace table_keys

// `filter_table` and `find_and_update_table_media` over elements of any of
// the flat merger's forms (html_flat_folds.hpp: `items`, `push`, `item`,
// `tags`, `text`), which also give `get(e, key)` (the metadata value under
// `key`, invalid when absent), `set(e, key, value)`, `copy(e)` (a deep copy)
// and `holds(elements, e)` (`e in elements`).

// The elements whose tag path holds "tr" and the others, each in order.
template <class F, class C>
std::pair<typename F::Items, typename F::Items> split_table_rows(F &f, const C &contents) {
    typename F::Items rows = f.items(), others = f.items();
    const nb::str tr("tr");
    for (const auto &c : contents) {
        auto &&e = f.item(c);
        nb::object tags = f.tags(e);
        f.push(tags.is_valid() && contains(tags, tr) ? rows : others, e);
    }
    return {std::move(rows), std::move(others)};
}

// A copy of the table element carrying the media of the elements whose text
// its text holds (each record once), and those elements (each once).
template <class F, class E>
std::pair<typename F::Item, typename F::Items> table_images(F &f, const typename F::Item &table, const E &elements) {
    typename F::Item updated = f.copy(table);
    typename F::Items images = f.items();
    nb::object table_text = f.text(updated);
    for (const auto &x : elements) {
        auto &&e = f.item(x);
        // Only elements that carry media are the table's images.
        nb::object media = f.get(e, table_keys::media);
        if (!media.is_valid()) continue;
        if (!contains(table_text, f.text(e))) continue;
        if (!f.holds(images, e)) f.push(images, e);
        nb::object own = f.get(updated, table_keys::media);
        if (!own.is_valid()) {
            f.set(updated, table_keys::media, nb::list());
            own = f.get(updated, table_keys::media);
        }
        for (nb::handle record : media) {
            if (contains(own, record)) continue;
            if (is_exact_list(own))
                nb::borrow<nb::list>(own).append(record);
            else
                own.attr(table_keys::append)(record);
        }
    }
    return {updated, images};
}

// `_parse_table_data` as the class's own runs it.
nb::list flat_parse_table_data(nb::handle source_table, nb::handle table_row_types);

}  // namespace vt::loader::html::utils

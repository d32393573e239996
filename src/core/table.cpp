#include "core/table.hpp"

#include "core/py.hpp"

namespace vt::table {

// Number parsing stays on for the row labels (so they render as the library
// renders positions) and is off for every data column, whose cells keep
// their text.
static nb::list data_columns(nb::handle frame, bool with_index) {
    const size_t columns = nb::len(nb::object(frame.attr("columns")));
    const size_t first = with_index ? 1 : 0;
    nb::list indices;
    for (size_t i = 0; i < columns; ++i) indices.append(first + i);
    return indices;
}

nb::str frame_to_markdown(nb::handle frame, nb::kwargs options) {
    nb::dict kw;
    for (auto [k, v] : options) kw[k] = v;
    if (!kw.contains("disable_numparse")) {
        bool with_index = true;
        if (kw.contains("index")) {
            with_index = truthy(nb::object(kw["index"]));
        }
        kw["disable_numparse"] = data_columns(frame, with_index);
    }
    return nb::borrow<nb::str>(call_kw(frame.attr("to_markdown"), kw));
}

nb::str rows_to_markdown(nb::handle rows, nb::kwargs options) {
    nb::object frame = import_attr("pandas", "DataFrame")(rows);
    return frame_to_markdown(frame, std::move(options));
}

}  // namespace vt::table

// `PythonPPTXLoader`: a PPTX presentation, read with python-pptx, slide by
// slide into text, table, chart and picture elements. Shapes inside group
// shapes are walked in order like the slide's own shapes.
#include <string>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pptx {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.pptx.python_pptx_loader";
const ModuleHandle this_module{kModule};
constexpr const char *kUntitledChart = "Untitled Chart";

namespace structure = model::structure;

nb::object stripped(nb::handle text) { return text.attr("strip")(); }

// A capability of a shape (`has_text_frame`, `has_table`, `has_chart`);
// a shape kind without it answers false.
bool has(nb::handle shape, const char *capability) { return truthy(nb::getattr(shape, capability, nb::bool_(false))); }

// The library's name of an enumeration member: its text form cut after the
// last "." and before the first blank ("COLUMN_CLUSTERED (51)" gives
// COLUMN_CLUSTERED).
nb::str member_name(nb::handle member) {
    std::string text = plain_text(member);
    size_t dot = text.rfind('.');
    if (dot != std::string::npos) text.erase(0, dot + 1);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) text.erase(blank);
    return str(text);
}

nb::object element(nb::handle text, const char *structure_name, nb::handle metadata) {
    return model::make_element(text, nb::str(structure_name), metadata);
}

// ------------------------------------------------------------------ tables --

nb::list normalize_table(nb::handle self, nb::handle table) {
    const size_t rows = nb::len(nb::object(table.attr("rows")));
    const size_t cols = nb::len(nb::object(table.attr("columns")));
    nb::object logger = self.attr("logger");
    log::info(logger, cat("Normalizing table with ", std::to_string(rows), " rows and ", std::to_string(cols),
                          " columns."));
    std::vector<std::vector<nb::object>> grid(rows, std::vector<nb::object>(cols));
    nb::str empty("");
    for (auto &row : grid)
        for (auto &cell : row) cell = empty;
    nb::object cell_at = table.attr("cell");
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < cols; ++c) {
            nb::object cell = cell_at(r, c);
            if (!truthy(cell.attr("is_merge_origin")) && truthy(cell.attr("is_spanned"))) continue;
            nb::object text = stripped(cell.attr("text"));
            long height = nb::cast<long>(cell.attr("span_height"));
            long width = nb::cast<long>(cell.attr("span_width"));
            // A span that reaches past the table's edge is clamped to it.
            long fit_height = std::min<long>(height, static_cast<long>(rows - r));
            long fit_width = std::min<long>(width, static_cast<long>(cols - c));
            if (fit_height < height || fit_width < width)
                log::warning(logger, cat("Merged cell at row ", std::to_string(r), ", column ", std::to_string(c),
                                         " spans ", std::to_string(height), " x ", std::to_string(width),
                                         " cells past the table's edge; the span is clamped to the table."));
            for (long i = 0; i < fit_height; ++i)
                for (long j = 0; j < fit_width; ++j) grid[r + i][c + j] = text;
        }
    }
    nb::list out;
    for (auto &row : grid) {
        nb::list cells;
        for (auto &cell : row) cells.append(cell);
        out.append(cells);
    }
    return out;
}

nb::object extract_table_element(nb::handle self, nb::handle table, nb::handle table_metadata) {
    nb::object grid = self.attr("_normalize_table")(table);
    nb::object rows = this_module.get().attr("trim_table_empty_cells")(grid);
    nb::str text = table::rows_to_markdown(rows);
    nb::object metadata = extend_metadata(table_metadata, {{"raw_table", rows}});
    return element(text, structure::TABLE, metadata);
}

// ------------------------------------------------------------------ charts --

nb::object chart_title(nb::handle chart) {
    if (truthy(chart.attr("has_title"))) {
        nb::object title = stripped(chart.attr("chart_title").attr("text_frame").attr("text"));
        if (truthy(title)) return title;
    }
    return nb::str(kUntitledChart);
}

nb::list build_raw_chart_table(nb::handle categories, nb::handle series_data) {
    nb::list header;
    header.append(nb::str("Category"));
    std::vector<nb::object> values;
    for (nb::handle series : series_data) {
        header.append(series["name"]);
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
            if (i < nb::len(series_values)) {
                nb::object value = series_values[i];
                if (!value.is_none()) {
                    PyObject *number = PyNumber_Float(value.ptr());
                    if (!number) throw nb::python_error();
                    row.append(nb::str(nb::steal(number)));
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

nb::object extract_chart_element(nb::handle self, nb::handle chart, nb::handle chart_metadata) {
    nb::object logger = self.attr("logger");
    nb::object text, metadata;
    try {
        nb::object title = chart_title(chart);
        nb::str type = member_name(chart.attr("chart_type"));
        log::debug(logger, cat("Extracting chart: ", plain_text(title), " of type ", plain_text(type)));
        nb::object plots = chart.attr("plots");
        bool has_data = nb::len(plots) > 0 && nb::len(nb::object(plots[0].attr("categories"))) > 0;
        if (has_data) {
            nb::object plot = plots[0];
            nb::list categories;
            for (nb::handle category : plot.attr("categories")) categories.append(category.attr("label"));
            nb::list series_data;
            size_t index = 0;
            for (nb::handle series : plot.attr("series")) {
                nb::object name = series.attr("name");
                nb::dict record;
                record["name"] = truthy(name) ? name : nb::object(str(cat("Series ", std::to_string(index))));
                record["values"] = series.attr("values");
                series_data.append(record);
                ++index;
            }
            nb::object raw = self.attr("_build_raw_chart_table")(categories, series_data);
            nb::str markdown = table::rows_to_markdown(raw);
            text = str(cat("[Chart: ", plain_text(title), "]\n", plain_text(markdown), "\n\nType: ", plain_text(type)));
            metadata = extend_metadata(chart_metadata, {{"chart_type", type}, {"raw_chart_table", raw}});
        } else {
            text = str(cat("[Chart: ", plain_text(title), "]\nType: ", plain_text(type), "\n(No data or empty plot)"));
            nb::list no_rows;
            metadata = extend_metadata(chart_metadata, {{"chart_type", type}, {"raw_chart_table", no_rows}});
        }
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        log::warning(logger, cat("Chart extraction failed: ", plain_text(e.value())));
        nb::object title = nb::str(kUntitledChart);
        if (nb::hasattr(chart, "chart_title")) title = chart_title(chart);
        text = str(cat("[Unsupported Chart: ", plain_text(title), "]"));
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
        blob = image.attr("image").attr("blob");
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        log::debug(self.attr("logger"), cat("Skipping picture shape: ", plain_text(e.value())));
        return out;
    }
    nb::object content = import_attr("binascii", "b2a_base64")(blob, nb::arg("newline") = false).attr("decode")("ascii");
    nb::object media_type = module.attr("MediaType").attr("IMAGE");
    nb::object content_type = module.attr("MediaContentType").attr("BASE64");
    nb::object media = module.attr("Media")(nb::arg("media_type") = media_type, nb::arg("media_content") = content,
                                            nb::arg("media_content_type") = content_type);
    std::string reference = cat("[", plain_text(media.attr("media_id")), "]");
    nb::list items;
    items.append(media.attr("model_dump")());
    nb::object metadata = extend_metadata(image_metadata, {{"media", items}});

    nb::object click = nb::getattr(image, "click_action", nb::none());
    nb::object hyperlink = click.is_none() ? nb::none() : nb::getattr(click, "hyperlink", nb::none());
    if (!click.is_none() && !hyperlink.is_none()) {
        nb::object address = hyperlink.attr("address");
        if (truthy(address))
            out.append(element(self.attr("_convert_hyperlink_to_markdown")(str(reference), address),
                               structure::PARAGRAPH, metadata));
    }
    out.append(element(str(reference), structure::IMAGE, metadata));
    return out;
}

// -------------------------------------------------------------------- text --

nb::object extract_text_element(nb::handle self, nb::handle text_shape, nb::handle text_metadata) {
    nb::object logger = self.attr("logger");
    nb::list links;
    std::string text;
    bool first_line = true;
    nb::object paragraphs = text_shape.attr("text_frame").attr("paragraphs");
    for (nb::handle paragraph : paragraphs) {
        if (is_blank(paragraph.attr("text"))) continue;
        std::string line;
        for (nb::handle run : paragraph.attr("runs")) {
            nb::object run_text = run.attr("text");
            nb::object address = nb::none();
            try {
                address = run.attr("hyperlink").attr("address");
            } catch (nb::python_error &e) {
                if (!e.matches(PyExc_Exception)) throw;
                log::warning(logger, cat("Failed to extract hyperlink for run text '", plain_text(run_text),
                                         "': ", plain_text(e.value()), ". Falling back to plain text."));
                address = nb::none();
            }
            if (!address.is_none() && truthy(address)) {
                line += to_utf8(self.attr("_convert_hyperlink_to_markdown")(run_text, address));
                links.append(address);
            } else {
                line += to_utf8(run_text);
            }
        }
        if (!first_line) text += '\n';
        first_line = false;
        text += line;
    }
    const bool has_links = nb::len(links) > 0;
    const bool is_placeholder = truthy(text_shape.attr("is_placeholder"));
    nb::object placeholder =
        is_placeholder ? nb::object(member_name(text_shape.attr("placeholder_format").attr("type"))) : nb::none();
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
    nb::object logger = self.attr("logger");
    nb::list out;
    if (has(shape, "has_text_frame") && !is_blank(shape.attr("text_frame").attr("text"))) {
        log::debug(logger, "Extracting text element.");
        out.append(self.attr("_extract_text_element")(shape, shape_metadata));
    } else if (is_instance(shape, module.attr("Picture"))) {
        log::debug(logger, "Extracting image element.");
        for (nb::handle e : self.attr("_extract_image_element")(shape, shape_metadata)) out.append(e);
    } else if (has(shape, "has_table")) {
        log::debug(logger, "Extracting table element.");
        out.append(self.attr("_extract_table_element")(shape.attr("table"), shape_metadata));
    } else if (has(shape, "has_chart")) {
        log::debug(logger, "Extracting chart element.");
        out.append(self.attr("_extract_chart_element")(shape.attr("chart"), shape_metadata));
    } else if (is_instance(shape, module.attr("GroupShape"))) {
        // The shapes of a group are content like the slide's own, in order.
        log::debug(logger, "Extracting group shape elements.");
        for (nb::handle member : shape.attr("shapes"))
            for (nb::handle e : self.attr("_extract_shape_elements")(member, shape_metadata)) out.append(e);
    }
    return out;
}

nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle module = this_module.get();
    nb::object logger = self.attr("logger");
    const bool include_hidden = truthy(self.attr("include_hidden_slides"));
    log::info(logger, cat("Loading PPTX from source: ", plain_text(source),
                          ", hidden slides included: ", plain_text(self.attr("include_hidden_slides"))));
    nb::object presentation = module.attr("Presentation")(source);
    nb::object base =
        module.attr("create_base_element_metadata")(metadata_source(source, kwargs), model::source_type::PPTX);
    nb::object metadata_cls = model::element_metadata_class();
    nb::list elements;
    size_t number = 0;
    for (nb::handle slide : presentation.attr("slides")) {
        ++number;
        nb::object show = slide.attr("_element").attr("get")("show");
        if (!show.is_none() && show.equal(nb::str("0")) && !include_hidden) {
            log::debug(logger, cat("Skipping hidden slide ", std::to_string(number)));
            continue;
        }
        nb::dict fields = model::base_metadata_fields(base);
        fields["slide_number"] = number;
        nb::object slide_metadata = model::make_metadata(metadata_cls, fields);
        nb::object extract = self.attr("_extract_shape_elements");
        for (nb::handle shape : slide.attr("shapes"))
            for (nb::handle e : extract(shape, slide_metadata)) elements.append(e);
    }
    return model::to_list_dict(elements);
}


void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("Presentation") = vt::import_attr("pptx", "Presentation");
    m.attr("Picture") = vt::import_attr("pptx.shapes.picture", "Picture");
    m.attr("GroupShape") = vt::import_attr("pptx.shapes.group", "GroupShape");
    vt::bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaType", "MediaContentType"});
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    vt::bind_names(m, "vorn_tavrine.loader.loader_utils",
                   {"create_base_element_metadata", "trim_table_empty_cells", "validate_file_extension"});
    m.attr("PPTX") = vt::model::source_type::PPTX;
    m.attr("UNTITLED_CHART") = kUntitledChart;
    log::bind_logger_manager(m);

    nb::object load_fn = nb::cpp_function(&load, nb::is_method(), nb::name("load"), nb::arg("source").none(),
                                       nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"));
    vt::ClassBuilder(m, "PythonPPTXLoader")
        .base(base)
        .doc("Loads a PPTX presentation into text, table, chart and picture elements, slide by slide.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle include_hidden_slides) {
                nb::setattr(self, "include_hidden_slides", include_hidden_slides);
                nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
            },
            nb::arg("include_hidden_slides").none() = false)
        .method("load", with_file_extension_check(load_fn, nb::str("pptx"), nb::str("PythonPPTX Loader")))
        .def("_extract_shape_elements", &extract_shape_elements, nb::arg("shape"), nb::arg("shape_metadata"))
        .def("_extract_text_element", &extract_text_element, nb::arg("text_shape"), nb::arg("text_metadata"))
        .def(
            "_convert_hyperlink_to_markdown",
            [](nb::handle, nb::handle content, nb::handle link) {
                return vt::str(vt::cat("[", vt::plain_text(content), "](", vt::plain_text(link), ")"));
            },
            nb::arg("content"), nb::arg("link"))
        .def("_extract_image_element", &extract_image_element, nb::arg("image"), nb::arg("image_metadata"))
        .def("_extract_table_element", &extract_table_element, nb::arg("table"), nb::arg("table_metadata"))
        .def("_normalize_table", &normalize_table, nb::arg("table"))
        .def("_extract_chart_element", &extract_chart_element, nb::arg("chart"), nb::arg("chart_metadata"))
        .def_static(
            "_build_raw_chart_table",
            [](nb::handle categories, nb::handle series_data) { return build_raw_chart_table(categories, series_data); },
            nb::arg("categories"), nb::arg("series_data"))
        .build();
}

}  // namespace
}  // namespace vt::loader::pptx

VT_MODULE(vt::loader::pptx::kModule, vt::loader::pptx::init);

// `AdobePDFExtractLoader`: one Extract job of Adobe PDF Services for a local
// PDF (text and tables, table and figure renditions, tables as CSV, styling
// and character information), its result archive returned as a mapping of
// member name to content: JSON parsed, CSV as rows of strings, PNG as base64
// text. It builds no elements.
#include "core/blocking.hpp"
#include "core/close_after.hpp"
#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::pdf {
namespace {

// Turns one local PDF into a dictionary by way of a remote job. `load` runs two steps, both looked
// up on the instance: the first uploads the file, submits the job and returns the downloaded
// result as a stream asset, the second decodes that asset's archive bytes member by member. The
// credentials object set at construction is the state that loads share; a client is built from it
// anew for each extraction. SDK classes and standard modules are read from the Python module when
// a step runs, so `init` has to bind them all first.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.adobe_pdf_extract_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name credentials{"credentials"};
}  // namespace names

// No client is made here. Extraction reads `credentials` from the instance each time, so assigning
// another credentials object takes effect with the next load.
void init_instance(nb::handle self, nb::handle client_id, nb::handle client_secret) {
    nb::setattr(self, names::credentials,
                this_module.attr("ServicePrincipalCredentials")(nb::arg("client_id") = client_id,
                                                                nb::arg("client_secret") = client_secret));
}

nb::object extract_pdf_with_adobe_pdf_extract(nb::handle self, nb::handle source) {
    nb::object client = this_module.attr("PDFServices")(self.attr(names::credentials));
    // Python's own `open` is used, so a missing or unreadable path raises the usual OSError before
    // anything is uploaded.
    nb::object file = builtin("open")(source, "rb");
    // The read and the upload both happen inside the callback, while the file is open; what leaves
    // it is the asset that stands for the uploaded copy. The whole PDF is held in memory
    // meanwhile.
    nb::object asset = close_after(file, [&] {
        nb::object content = file.attr("read")();
        nb::dict options;
        options["input_stream"] = content;
        options["mime_type"] = this_module.attr("PDFServicesMediaType").attr("PDF");
        return call_blocking(client.attr("upload"), nb::make_tuple(), options);
    });
    // These options decide which members the archive holds. Renditions arrive as PNG files and the
    // table structure type yields CSV files, which with the JSON are the three suffixes
    // `result_stream_to_dict` keeps. Another table format would be skipped there without an error.
    nb::object elements = this_module.attr("ExtractElementType");
    nb::object renditions = this_module.attr("ExtractRenditionsElementType");
    nb::list to_extract, to_render;
    to_extract.append(elements.attr("TEXT"));
    to_extract.append(elements.attr("TABLES"));
    to_render.append(renditions.attr("TABLES"));
    to_render.append(renditions.attr("FIGURES"));
    nb::object params = this_module.attr("ExtractPDFParams")(
        nb::arg("elements_to_extract") = to_extract, nb::arg("elements_to_extract_renditions") = to_render,
        nb::arg("table_structure_type") = this_module.attr("TableStructureType").attr("CSV"),
        nb::arg("styling_info") = true, nb::arg("add_char_info") = true);
    nb::object job =
        this_module.attr("ExtractPDFJob")(nb::arg("input_asset") = asset, nb::arg("extract_pdf_params") = params);
    // Submitting returns a location, not a result. The next call asks at that location for the
    // outcome, and the result class passed with it must match the kind of job submitted.
    nb::object location = call_blocking(client.attr("submit"), nb::make_tuple(job));
    nb::object response =
        call_blocking(client.attr("get_job_result"), nb::make_tuple(location, this_module.attr("ExtractPDFResult")));
    // The resource is a reference to the archive held by the service; `get_content` downloads it
    // as the stream asset whose bytes `load` then takes.
    nb::object resource = response.attr("get_result")().attr("get_resource")();
    return call_blocking(client.attr("get_content"), nb::make_tuple(resource));
}

nb::dict result_stream_to_dict(nb::handle, nb::handle result_stream) {
    nb::object io = this_module.attr("io");
    // The bytes are gone through twice, by the size check and by ZipFile, and zip reading has to
    // seek because the directory sits at the end of the file. A BytesIO allows both.
    nb::object buffer = io.attr("BytesIO")(result_stream);
    // What the members inflate to is bounded before any is read.
    check_package(buffer, false);
    nb::object archive = this_module.attr("zipfile").attr("ZipFile")(buffer);
    return close_after(archive, [&] {
        nb::dict out;
        for (nb::handle name : archive.attr("namelist")()) {
            const std::string text = to_utf8(name);
            // The match is case-sensitive and looks at the end of the whole member path:
            // "tables/a.csv" is kept under that full name, while "A.CSV" and directory entries,
            // which end in "/", are skipped unopened.
            const bool json = text.ends_with(".json"), csv = text.ends_with(".csv"), png = text.ends_with(".png");
            if (!json && !csv && !png) continue;
            nb::object member = archive.attr("open")(name);
            out[name] = close_after(member, [&]() -> nb::object {
                if (json) return this_module.attr("json").attr("load")(member);
                if (png)
                    return this_module.attr("base64").attr("b64encode")(member.attr("read")()).attr("decode")("ascii");
                // The csv module wants text while zip members give bytes, hence the wrapper;
                // strict decoding makes invalid UTF-8 raise instead of altering cells. The reader
                // is lazy, so `to_list` must drain it before the member is closed.
                nb::object reader =
                    io.attr("TextIOWrapper")(member, nb::arg("encoding") = "utf-8", nb::arg("errors") = "strict");
                return to_list(this_module.attr("csv").attr("reader")(reader));
            });
        }
        return out;
    });
}

nb::object load(nb::handle self, nb::handle source, nb::handle, nb::kwargs) {
    // Both steps go through `self`, so a subclass that overrides one is honoured.
    nb::object stream = self.attr("_extract_pdf_with_adobe_pdf_extract")(source);
    return self.attr("_result_stream_to_dict")(stream.attr("get_input_stream")());
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    for (const char *name : {"base64", "csv", "io", "json", "zipfile"}) m.attr(name) = import(name);
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"validate_file_extension"});
    constexpr const char *sdk = "adobe.pdfservices.operation";
    const std::pair<const char *, const char *> sdk_names[] = {
        {"auth.service_principal_credentials", "ServicePrincipalCredentials"},
        {"pdf_services", "PDFServices"},
        {"pdf_services_media_type", "PDFServicesMediaType"},
        {"pdf_services_response", "PDFServicesResponse"},
        {"pdfjobs.params.extract_pdf.extract_pdf_params", "ExtractPDFParams"},
        {"pdfjobs.params.extract_pdf.extract_element_type", "ExtractElementType"},
        {"pdfjobs.params.extract_pdf.extract_renditions_element_type", "ExtractRenditionsElementType"},
        {"pdfjobs.params.extract_pdf.table_structure_type", "TableStructureType"},
        {"pdfjobs.jobs.extract_pdf_job", "ExtractPDFJob"},
        {"pdfjobs.result.extract_pdf_result", "ExtractPDFResult"},
        {"io.cloud_asset", "CloudAsset"},
        {"io.stream_asset", "StreamAsset"},
    };
    // Each pair is a submodule path below the SDK package and the class to take from it:
    // "pdf_services" becomes "adobe.pdfservices.operation.pdf_services", which supplies
    // `PDFServices`.
    for (const auto &[module, name] : sdk_names) bind_names_lazily(m, cat(sdk, ".", module).c_str(), {name});

    // Built apart from the class because the extension check wraps it: "report.PDF" passes, while
    // "report.docx" raises before `load` runs, hence before any upload.
    nb::object load_fn =
        load_method(&load,
                    "The Adobe PDF Extract result of the PDF file at `source`: one entry per JSON (parsed), CSV (rows\n"
                    "of strings) and PNG (base64 text) member of the result archive, keyed by the member's name.\n"
                    "`loaded_elements` and every option are ignored.",
                    sig::load_raw);
    ClassBuilder(m, "AdobePDFExtractLoader")
        .base(base)
        .doc("Extracts a PDF with Adobe PDF Services and returns the files of its result archive.")
        .def("__init__", &init_instance, nb::sig("def __init__(self, client_id: str, client_secret: str) -> None"),
             nb::arg("client_id").none(), nb::arg("client_secret").none(),
             "Builds the service credentials from the client id and secret (kept nowhere else).")
        .method("load", with_file_extension_check(load_fn, nb::str("PDF"), nb::str("Adobe PDF Extract Loader")))
        .def("_extract_pdf_with_adobe_pdf_extract", &extract_pdf_with_adobe_pdf_extract,
             nb::sig("def _extract_pdf_with_adobe_pdf_extract(self, source: str) -> StreamAsset"),
             nb::arg("source").none(), "Uploads the file, runs one Extract job and downloads its result archive.")
        .def("_result_stream_to_dict", &result_stream_to_dict,
             nb::sig("def _result_stream_to_dict(self, result_stream: bytes) -> dict[str, typing.Any]"),
             nb::arg("result_stream"), "The mapping of the archive's JSON, CSV and PNG members.")
        .build();
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);

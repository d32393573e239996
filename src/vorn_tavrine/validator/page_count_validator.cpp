// `PageCountValidator`: fails a PDF with more pages than a limit. The file is
// read whole from offset 0 and counted by PyMuPDF, which is looked up only
// when a PDF is counted; the handle is left at offset 0 after a count.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/validator/base_validator.hpp"

namespace vt::validator {
namespace {

// The placeholder has to stay equal to the parameter key that `validate` hands to `limit_result`,
// since the template travels unfilled and is completed from those parameters.
constexpr const char *kMessage =
    "Maximum number of pages exceeded. Maximum allowed number of pages is {page_count_max_pages}.";

// Reads from the handle's current position to its end, so the caller must rewind first; `validate`
// does. The whole PDF is held in memory while it is counted.
nb::object count_pages(nb::handle file) {
    nb::object pymupdf = import("pymupdf");
    nb::object data = file.attr("read")();
    nb::object document = pymupdf.attr("open")(nb::arg("stream") = data, nb::arg("filetype") = "pdf");
    // The document is a scoped resource: closed on every way out.
    nb::object entered = document.attr("__enter__")();
    nb::object pages;
    try {
        // The count is fetched while the document is still open, and kept in a variable declared
        // outside the `try` so that it outlives the close.
        pages = entered.attr("page_count");
    } catch (nb::python_error &e) {
        // What `__exit__` returns is ignored, unlike in a Python `with` block, so the error always
        // travels on to the caller.
        document.attr("__exit__")(e.type(), e.value(), e.traceback());
        throw;
    }
    // The closing call for the normal path stands outside the `try`; an error raised by it
    // therefore cannot lead to a second `__exit__`.
    document.attr("__exit__")(nb::none(), nb::none(), nb::none());
    return pages;
}

// The limit itself still passes: with `max_pages` at 100, a PDF of 100 pages gives a valid result
// and one of 101 a failed one. An unsupported extension is an error, not a failed result.
nb::object validate(nb::handle self, nb::handle input) {
    nb::object file = input.attr("file");
    // Earlier readers may have left the handle anywhere, and `count_pages` would then see only the
    // tail of the PDF.
    file.attr("seek")(0);
    nb::object extension = input.attr("extension");
    if (!str_equals(extension, "pdf"))
        raise(PyExc_NotImplementedError,
              cat("Page count validation is not supported for file type: ", plain_text(extension)));
    nb::object pages = count_pages(file);
    // Counting leaves the handle at the end of the file. The pipeline does not rewind between
    // validators, so this is done here for the next reader.
    file.attr("seek")(0);
    nb::object limit = self.attr("max_pages");
    bool exceeded = compare(pages, limit, Py_GT);
    return limit_result(self, !exceeded, kMessage, "page_count_input_page_count", pages, "page_count_max_pages", limit);
}

void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.validator.base_validator", {"BaseValidator"});
    bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});
    ClassBuilder(m, "PageCountValidator")
        .base(m.attr("BaseValidator"))
        .doc(
            "Fails a PDF with more than `max_pages` pages (counted with PyMuPDF); other file types raise\n"
            "NotImplementedError unless `applicable_extensions` skips them.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle limit, nb::handle stop_on_failure, nb::handle applicable_extensions) {
                // The attribute name passed here is the one `validate` reads back on each run, so
                // the two must change together.
                init_limited(self, "max_pages", limit, stop_on_failure, applicable_extensions);
            },
            nb::arg("max_pages") = 100, nb::arg("stop_on_failure") = false,
            nb::arg("applicable_extensions").none() = nb::none(),
            nb::sig("def __init__(self, max_pages: int = 100, stop_on_failure: bool = False, "
                    "applicable_extensions: list[str] | None = None) -> None"),
            "Raises ValueError when `max_pages` is not greater than 0.")
        .def("_validate", &validate, nb::arg("file_validation_input"),
             nb::sig("def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
             "Counts the pages of a \"pdf\" input; passes when there are at most `max_pages`.")
        .def(
            "_validate_input", [](nb::handle, nb::handle max_pages) { check_positive_limit(max_pages, "max_pages"); },
            nb::arg("max_pages").none(), nb::sig("def _validate_input(self, max_pages: int) -> None"),
            "Raises ValueError \"max_pages must be greater than 0\" for a limit of 0 or less.")
        .build();
}

}  // namespace
}  // namespace vt::validator

VT_MODULE("vorn_tavrine.validator.page_count_validator", vt::validator::init);

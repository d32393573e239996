// Source-type names and the open metadata record of an element.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::model::source_type {
inline constexpr const char *PDF = "pdf";
inline constexpr const char *DOCX = "docx";
inline constexpr const char *XLSX = "xlsx";
inline constexpr const char *PPTX = "pptx";
inline constexpr const char *CSV = "csv";
inline constexpr const char *TXT = "txt";
inline constexpr const char *HTML = "html";
inline constexpr const char *AUDIO = "audio";
inline constexpr const char *IMAGE = "image";
inline constexpr const char *VIDEO = "video";
inline constexpr const char *GOOGLE_DOCS = "google_docs";
inline constexpr const char *TRELLAN = "trellan";
inline constexpr const char *SORVIA = "sorvia";
}  // namespace vt::model::source_type

namespace vt::model {

// The `ElementMetadata` class (imports its module on first use).
nb::object element_metadata_class();

// `ElementMetadata(**mapping)`: a mapping with text keys, validated.
nb::object make_metadata(nb::handle cls, nb::handle mapping);

// A new mapping holding `source`, `source_type` and `loaded_datetime` of a
// metadata record, in this order; the caller adds its keys after them.
nb::dict base_metadata_fields(nb::handle metadata);

}  // namespace vt::model

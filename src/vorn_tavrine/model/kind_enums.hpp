// Key constants of the five component-kind enumerations (one module each).
#pragma once

namespace vt::model {

inline constexpr const char *CHUNKER_TYPE_KEY = "chunker_type";
inline constexpr const char *CONVERTER_TYPE_KEY = "converter_type";
inline constexpr const char *DOWNLOADER_TYPE_KEY = "downloader_type";
inline constexpr const char *LOADER_TYPE_KEY = "loader_type";
inline constexpr const char *PARSER_TYPE_KEY = "parser_type";

}  // namespace vt::model

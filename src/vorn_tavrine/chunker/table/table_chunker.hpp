// The table chunker's text formats and default settings, for C++ callers that
// build a `TableChunker` (the class itself lives in its Python module).
#pragma once

namespace vt::chunker::table {

inline constexpr const char *MARKDOWN = "markdown";
inline constexpr const char *CSV = "csv";
inline constexpr const char *HTML = "html";
inline constexpr const char *YAML = "yaml";

inline constexpr int DEFAULT_CHUNK_SIZE = 4000;
inline constexpr int DEFAULT_CHUNK_OVERLAP = 0;

}  // namespace vt::chunker::table

// The URL helpers that other modules call from C++.
#pragma once
#include <string>
#include <string_view>

namespace vt::downloader::html::utils {

// The file-name stem of a URL (UTF-8 in, UTF-8 out): each of < > : " / \ | ? *
// becomes "_", then every run of "_" is one "_". No other change, no cut.
std::string clean_url(std::string_view url);

}  // namespace vt::downloader::html::utils

#pragma once
// Dates in HTTP headers (Date, Last-Modified, If-Modified-Since), in the IMF-fixdate form
// "Sun, 06 Nov 1994 08:49:37 GMT".

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::http {

std::string FormatHTTPDate(std::time_t t);
// Only the IMF-fixdate form; anything else is nothing.
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

}  // namespace nookery::http

#pragma once

#include <string_view>

namespace nookery {

// Writes one line to standard error: "yyyy/mm/dd hh:mm:ss message" with the time in UTC.
// Safe to call from several threads; each line is written whole.
void LogLine(std::string_view message);

}  // namespace nookery

#pragma once
// Decoding of one URL query component, as the search texts arrive.

#include <optional>
#include <string>
#include <string_view>

namespace nookery {

// %XX is that byte and + is a space; nothing when an escape is cut short or not hexadecimal.
std::optional<std::string> DecodeQueryComponent(std::string_view raw);

}  // namespace nookery

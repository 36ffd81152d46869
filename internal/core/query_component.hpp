#pragma once
// Decoding of one URL query component, as the search texts arrive, and the hex digits of its
// escapes (which request paths use too).

#include <optional>
#include <string>
#include <string_view>

namespace nookery {

// The value of one hexadecimal digit of a %XX escape, or -1.
int HexValue(char c);

// %XX is that byte and + is a space; nothing when an escape is cut short or not hexadecimal.
std::optional<std::string> DecodeQueryComponent(std::string_view raw);

}  // namespace nookery

#pragma once
// ASCII letter case, as protocol names are compared: header names, media types, the keys of
// loosely read JSON. Bytes outside A-Z are compared as they are.

#include <string>
#include <string_view>

namespace nookery {

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

}  // namespace nookery

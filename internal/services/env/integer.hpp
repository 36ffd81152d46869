#pragma once
// Whole-number reading for the integer settings, failing with compat::IntSyntax and IntRange
// («strconv.ParseInt: parsing "ten": invalid syntax»).

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace nookery::services::env {

// Signed 64-bit number with an optional sign, in decimal, or hexadecimal after 0x, octal after 0o or a
// leading 0, binary after 0b (prefix letters in either case), with underscores allowed only between
// digits (a base prefix counts as a digit). The empty text is a syntax error here; the settings loader
// reads an empty value as 0 before calling this.
Result<int64_t> ParseInt(std::string_view text);

// The text in double quotes with control characters, non-printing runes and bytes that are not UTF-8
// escaped, so that an error message stays on one line and shows what was really there.
std::string QuoteText(std::string_view text);

}  // namespace nookery::services::env

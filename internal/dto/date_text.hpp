#pragma once
// The date text of response bodies: "YYYY-MM-DD HH:MM:SS", the wall-clock time in whatever zone
// the instant carries (ApplyLocation has already moved it), with no fraction and no offset.

#include <cstddef>
#include <string>

#include "internal/core/instant.hpp"

namespace nookery::dto {

// Room that WriteDateText needs: 19 characters for years 0 to 9999, a few more for a year outside
// that range, which keeps all its digits (and its sign).
inline constexpr std::size_t kDateTextCapacity = 24;

// Writes the text into `out` (kDateTextCapacity bytes) without allocating; returns its length.
std::size_t WriteDateText(const Instant& instant, char* out);

std::string FormatDateText(const Instant& instant);

}  // namespace nookery::dto

#pragma once
// The date text of response bodies: "YYYY-MM-DD HH:MM:SS", the wall-clock time in whatever zone
// the instant carries (ApplyLocation has already moved it), with no fraction and no offset.

#include <string>

#include "internal/core/instant.hpp"

namespace nookery::helpers {

// 19 characters for years 0 to 9999; a year outside that range keeps all its digits.
std::string FormatDateText(const Instant& instant);

}  // namespace nookery::helpers

#pragma once
// The date-time texts of reminder bodies.

#include <string_view>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"

namespace nookery {

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or ±HH:MM. The instant
// keeps the written offset (Z gives UTC). Errors are the compat::Time* texts («parsing time "<text>"
// as "2006-01-02T15:04:05Z07:00": cannot parse "<rest>" as "<element>"»). Only what the database
// stores is taken:
// offsets below ±16:00, and instants from year 1 to year 9999 both as written and in UTC.
Result<Instant> ParseRFC3339(std::string_view text);

}  // namespace nookery

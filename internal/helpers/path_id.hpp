#pragma once
// Identifiers read from the request: path values and form fields.

#include <cstdint>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::helpers {

// A signed 64-bit decimal (optional sign, digits only); otherwise «strconv.ParseInt: parsing "x":
// invalid syntax» or «... value out of range».
Result<int64_t> ParseDecimal(std::string_view text);

// The route admits only signed 64-bit decimals, so this fails only when a route and its handler
// disagree; the answer is then 400 «failed to convert: ...».
Result<int64_t> ReadPathID(const http::Context& ctx, std::string_view name);

}  // namespace nookery::helpers

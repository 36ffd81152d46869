#pragma once
// Reading an identifier out of the request path.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::api::v1::tag {

// The route admits only signed 64-bit decimals, so this fails only if a route and its handler
// disagree; the answer is then 400 «failed to convert: ...».
inline Result<int64_t> PathID(const http::Context& ctx, std::string_view name) {
  std::string_view text = ctx.Param(name);
  auto fail = [&](std::string_view why) {
    return std::unexpected(HttpError(400, "failed to convert: parsing \"" + std::string(text) + "\": " +
                                              std::string(why)));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // Accumulated as a negative number so that the smallest value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return fail("value out of range");
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return fail("value out of range");
    value = -value;
  }
  return value;
}

}  // namespace nookery::api::v1::tag

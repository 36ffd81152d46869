#include "internal/helpers/path_id.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace nookery::helpers {

Result<int64_t> ParseDecimal(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: {}", text, why)));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
  }
  // Accumulated as a negative number so that the smallest value fits too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (value < (kMin + d) / 10) return fail("value out of range");
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return fail("value out of range");
    value = -value;
  }
  return value;
}

Result<int64_t> ReadPathID(const http::Context& ctx, std::string_view name) {
  auto id = ParseDecimal(ctx.Param(name));
  if (!id) return std::unexpected(HttpError(400, "failed to convert: " + id.error().message()));
  return id;
}

}  // namespace nookery::helpers

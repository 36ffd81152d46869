#pragma once
// Reading an identifier from the path. The router has already admitted only signed 64-bit
// decimals, so a failure here means the route and the handler disagree.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::api::v1::place {

inline Result<int64_t> ReadPathID(const http::Context& ctx, std::string_view name) {
  const std::string_view raw = ctx.Param(name);
  std::string_view digits = raw;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(
        HttpError(400, "failed to convert: strconv.Atoi: parsing \"" + std::string(raw) + "\": value out of range"));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits.front() == '+') {
    return std::unexpected(
        HttpError(400, "failed to convert: strconv.Atoi: parsing \"" + std::string(raw) + "\": invalid syntax"));
  }
  return value;
}

}  // namespace nookery::api::v1::place

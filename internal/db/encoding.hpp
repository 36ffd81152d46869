#pragma once
// How values are written for the server and read back from its answers, as text (the server's
// ISO output style) and in the binary format of prepared reads. Used by the layer only.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/instant.hpp"

namespace nookery::db::encoding {

// "2024-02-29 23:59:58.000007+01:00", with seconds in the offset when it has them.
std::string TimestampText(const Instant& value);

// The server's timestamptz output in the ISO style: "2023-03-07 15:05:09.123456+00", with an
// offset of hours, hours:minutes or hours:minutes:seconds; a timestamp without zone reads as UTC.
std::optional<SysMicros> ParseTimestamp(std::string_view text);

// A whole decimal integer, nothing around it.
bool ParseInt(std::string_view text, int64_t& out);

// Binary cells: big-endian integers of 2, 4 or 8 bytes, and timestamps as microseconds since
// 2000-01-01 UTC. Inline: a list reads several per row, and each is a load and a byte swap.
template <typename T>
T BigEndianAs(const char* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

inline std::optional<int64_t> BinaryInt(std::string_view cell) {
  switch (cell.size()) {
    case 2: return BigEndianAs<int16_t>(cell.data());
    case 4: return BigEndianAs<int32_t>(cell.data());
    case 8: return BigEndianAs<int64_t>(cell.data());
    default: return std::nullopt;
  }
}

inline std::optional<SysMicros> BinaryTimestamp(std::string_view cell) {
  using namespace std::chrono;
  if (cell.size() != 8) return std::nullopt;
  // The server's epoch; infinity (the extreme values) does not fit an instant.
  constexpr SysMicros kEpoch = sys_days(2000y / January / 1);
  const auto micros = BigEndianAs<int64_t>(cell.data());
  if (micros == INT64_MIN || micros == INT64_MAX) return std::nullopt;
  return kEpoch + microseconds(micros);
}

}  // namespace nookery::db::encoding

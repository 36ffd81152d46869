#pragma once
// How values are written for the server and read back from its answers, as text (the server's
// ISO output style) and in the binary format of prepared reads. Used by the layer only.

#include <cstdint>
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
// 2000-01-01 UTC.
std::optional<int64_t> BinaryInt(std::string_view cell);
std::optional<SysMicros> BinaryTimestamp(std::string_view cell);

}  // namespace nookery::db::encoding

#pragma once
// The date text of response bodies: "YYYY-MM-DD HH:MM:SS", the wall-clock time in the request's
// zone (or, without one, in whatever zone the instant carries), with no fraction and no offset.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "internal/core/instant.hpp"

namespace nookery::dto {

// Room that WriteDateText needs: 19 characters for years 0 to 9999, a few more for a year outside
// that range, which keeps all its digits (and its sign).
inline constexpr std::size_t kDateTextCapacity = 24;

// Writes the text into `out` (kDateTextCapacity bytes) without allocating; returns its length.
std::size_t WriteDateText(const Instant& instant, char* out);

std::string FormatDateText(const Instant& instant);

// The instant read in `zone`; null leaves it as stored (a stored date in UTC, a reminder date with
// the offset its client wrote).
inline Instant InZone(const Instant& instant, const date::time_zone* zone) {
  return zone != nullptr ? instant.In(zone) : instant;
}

// The date text of a response record, stored in place so a record costs no allocation per date.
// It reads as a std::string_view.
class DateText {
 public:
  static constexpr std::size_t kCapacity = 24;
  static_assert(kCapacity >= kDateTextCapacity);

  DateText() = default;
  // Longer text is cut to kCapacity; the mappings never write more than that.
  DateText(std::string_view text) : size_(static_cast<std::uint8_t>(std::min(text.size(), kCapacity))) {
    text.copy(buf_.data(), size_);
  }

  // Room for WriteDateText, then the length it returned.
  char* buffer() { return buf_.data(); }
  void set_size(std::size_t n) {
    size_ = static_cast<std::uint8_t>(std::min(n, kCapacity));
    plain_ = true;
  }
  // Written by WriteDateText (digits, '-', ':' and spaces), so the body takes it without the escape
  // scan; a text given to the constructor is escaped like any other.
  bool plain() const { return plain_; }

  std::string_view view() const { return {buf_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return size_; }

  friend bool operator==(const DateText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const DateText& a, const DateText& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const DateText& d);

 private:
  std::array<char, kCapacity> buf_{};
  std::uint8_t size_ = 0;
  bool plain_ = false;
};

// The instant's text in `zone` (null: as stored), as the response records hold it.
DateText ToDateText(const Instant& instant, const date::time_zone* zone);
// The same written into a record's own date (no copy of a returned one).
void SetDateText(DateText& out, const Instant& instant, const date::time_zone* zone);

}  // namespace nookery::dto

/*
 * Turns instants into the text sent to the database and reads integers and timestamps back from
 * its text answers. Writing keeps the wall-clock time and offset of the instant's zone, while
 * reading folds the offset in and returns plain UTC, so the zone does not survive a round trip.
 * Both parsers take the whole text or refuse it.
 */
#include "internal/db/encoding.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace nookery::db::encoding {

std::string TimestampText(const Instant& value) {
  using namespace std::chrono;
  auto wall = value.WallClock();
  // Rounding down, not towards zero, gives times before 1970 the right day: one microsecond before
  // the epoch becomes 1969-12-31 with 23:59:59.999999 left over, not a negative time of day.
  auto day = floor<days>(wall);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{duration_cast<microseconds>(wall - day)};
  auto offset = value.Offset().count();
  char sign = offset < 0 ? '-' : '+';
  // With the sign set aside, quotient and remainder stay non-negative: -5400 is written as -01:30.
  if (offset < 0) offset = -offset;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%06lld%c%02lld:%02lld",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), static_cast<long long>(tod.hours().count()),
                        static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                        static_cast<long long>(tod.subseconds().count()), sign, static_cast<long long>(offset / 3600),
                        static_cast<long long>(offset / 60 % 60));
  if (offset % 60 != 0 && n > 0 && n < static_cast<int>(sizeof buffer)) {
    std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), ":%02lld", static_cast<long long>(offset % 60));
  }
  return buffer;
}

// A leading minus is accepted, a plus or a blank is not. Comparing end refuses leftovers as in
// "12a"; empty or overflowing text shows up in ec.
bool ParseInt(std::string_view text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

namespace {

// Reads n digits at pos into out.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  // pos moves only on success, so a failed read leaves it at the start of the field.
  pos += n;
  return true;
}

}  // namespace

std::optional<SysMicros> ParseTimestamp(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  size_t year_end = s.find('-');
  // The first dash sets the width of the year, which may exceed four digits. "infinity" has no
  // dash and "-infinity" has one at 0, so both are refused.
  if (year_end == std::string_view::npos || year_end < 4) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(s, pos, year_end, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!Digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!Digits(s, pos, 2, day) || pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!Digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!Digits(s, pos, 2, minute) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!Digits(s, pos, 2, second)) return std::nullopt;
  int64_t micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Each digit adds its place value: .5 gives 500000 and .000007 gives 7. From the seventh digit
    // on scale is 0, so finer digits are dropped.
    int64_t scale = 100000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      micros += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < s.size()) {
    char sign = s[pos++];
    if (sign != '+' && sign != '-') return std::nullopt;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos, 2, oh)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digits(s, pos, 2, om)) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!Digits(s, pos, 2, os)) return std::nullopt;
      }
    }
    // Anything after the offset, such as " BC", refuses the text.
    if (pos != s.size()) return std::nullopt;
    offset = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
  }
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Second 60 is let through and rolls over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  SysMicros wall = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
  // 15:05 at +01:00 is 14:05 UTC, hence the subtraction.
  return wall - seconds(offset);
}

}  // namespace nookery::db::encoding

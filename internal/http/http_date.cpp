/*
 * Converts between a time_t and the fixed 29-character GMT date of HTTP headers. Formatting takes
 * the names from two tables; parsing checks length and punctuation first, so the fixed offsets
 * used later are in bounds, then month, digits and ranges.
 */
#include "internal/http/http_date.hpp"

#include <array>
#include <cstdio>

namespace nookery::http {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes exactly n digits, with no sign or space: "08" gives 8, " 8" fails. After a failure out may
// hold a partial value.
bool ReadDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  // data() works with %s because the tables hold string literals, which end in a null.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7].data(), tm.tm_mday,
                kMonths[tm.tm_mon % 12].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view s) {
  // IMF-fixdate, the form this layer sends and clients echo back.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  int month = -1;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (s.substr(8, 3) == kMonths[m]) month = static_cast<int>(m);
  }
  if (month < 0) return std::nullopt;
  int day, year, hour, minute, second;
  if (!ReadDigits(s, 5, 2, day) || !ReadDigits(s, 12, 4, year) || !ReadDigits(s, 17, 2, hour) ||
      !ReadDigits(s, 20, 2, minute) || !ReadDigits(s, 23, 2, second)) {
    return std::nullopt;
  }
  // Second 60 admits a leap second, which timegm carries into the next minute.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Reads the fields as UTC; mktime would apply the local zone.
  return timegm(&tm);
}

}  // namespace nookery::http

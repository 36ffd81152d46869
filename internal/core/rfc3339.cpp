#include "internal/core/rfc3339.hpp"

#include <date/date.h>

#include <string>

#include "internal/core/compat_texts.hpp"

namespace nookery {

namespace {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}


Error CannotParse(std::string_view text, std::string_view rest, std::string_view element) {
  return Error(compat::TimeCannotParse(Quote(text), Quote(compat::kTimeLayout), Quote(rest), Quote(element)));
}

Error OutOfRange(std::string_view text, std::string_view what) {
  return Error(compat::TimeOutOfRange(Quote(text), what));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (!IsDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<Instant> ParseRFC3339(std::string_view text) {
  // Element by element, like compat::kTimeLayout: each failure names the rest of the text and the
  // layout element it did not match.
  struct Step {
    std::size_t width;  // digits to read; 0 for a literal
    std::string_view element;
    int* out;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const Step steps[] = {
      {4, "2006", &year}, {0, "-", nullptr},  {2, "01", &month},    {0, "-", nullptr},
      {2, "02", &day},    {0, "T", nullptr},  {2, "15", &hour},     {0, ":", nullptr},
      {2, "04", &minute}, {0, ":", nullptr},  {2, "05", &second},
  };
  std::size_t pos = 0;
  for (const Step& s : steps) {
    if (s.width == 0) {
      if (pos >= text.size() || text[pos] != s.element[0]) return std::unexpected(CannotParse(text, text.substr(pos), s.element));
      ++pos;
    } else {
      if (!Digits(text, pos, s.width, *s.out)) return std::unexpected(CannotParse(text, text.substr(pos), s.element));
      pos += s.width;
    }
  }

  // Optional fraction of a second, any number of digits, kept to the microsecond.
  std::chrono::microseconds fraction{0};
  if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && IsDigit(text[pos + 1])) {
    ++pos;
    int64_t micros = 0;
    int taken = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      if (taken < 6) {
        micros = micros * 10 + (text[pos] - '0');
        ++taken;
      }
      ++pos;
    }
    while (taken < 6) {
      micros *= 10;
      ++taken;
    }
    fraction = std::chrono::microseconds(micros);
  }

  std::chrono::seconds offset{0};
  const std::string_view zone_rest = text.substr(pos);
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    int oh = 0, om = 0;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-') || !Digits(text, pos + 1, 2, oh) ||
        pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, om)) {
      return std::unexpected(CannotParse(text, zone_rest, "Z07:00"));
    }
    // The database keeps offsets below 16 hours only.
    if (oh > 15 || om > 59) return std::unexpected(OutOfRange(text, "time zone offset"));
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos != text.size()) {
    return std::unexpected(
        Error(compat::TimeExtraText(Quote(text), Quote(compat::kTimeLayout), Quote(text.substr(pos)))));
  }

  // Year 0 does not exist for the database, which counts 1 BC before AD 1.
  if (year < 1) return std::unexpected(OutOfRange(text, "year"));
  if (month < 1 || month > 12) return std::unexpected(OutOfRange(text, "month"));
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (day < 1 || !ymd.ok()) return std::unexpected(OutOfRange(text, "day"));
  if (hour > 23) return std::unexpected(OutOfRange(text, "hour"));
  if (minute > 59) return std::unexpected(OutOfRange(text, "minute"));
  if (second > 59) return std::unexpected(OutOfRange(text, "second"));

  const auto local = date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  const SysMicros utc = std::chrono::time_point_cast<std::chrono::microseconds>(local - offset) + fraction;
  // The offset may carry the instant into year 0 or 10000, which the database would store as a
  // BC date or a five-digit year that no reader of the rows expects.
  const date::year utc_year = date::year_month_day(std::chrono::floor<date::days>(utc)).year();
  if (utc_year < date::year(1) || utc_year > date::year(9999)) return std::unexpected(OutOfRange(text, "year"));
  return Instant::WithFixedOffset(utc, offset);
}

}  // namespace nookery

#include "internal/dto/date_text.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <cstring>
#include <ostream>

namespace nookery::dto {

namespace {

// The zone's offset, looked up once per span of time in which it holds: a list of rows in one
// zone and one season then costs one transition search instead of one per date. The zones come
// from the date library's database, which lives as long as the process.
std::chrono::seconds OffsetOf(const Instant& instant) {
  const date::time_zone* zone = instant.zone();
  if (zone == nullptr) return instant.Offset();
  struct Span {
    const date::time_zone* zone = nullptr;
    date::sys_seconds begin;
    date::sys_seconds end;
    std::chrono::seconds offset{0};
  };
  thread_local Span cached;
  const date::sys_seconds at{std::chrono::floor<std::chrono::seconds>(instant.utc()).time_since_epoch()};
  if (cached.zone != zone || at < cached.begin || at >= cached.end) {
    const date::sys_info info = zone->get_info(at);
    cached = {zone, info.begin, info.end, info.offset};
  }
  return cached.offset;
}

char* Two(char* out, unsigned v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

// Zero-padded to four characters, the sign counted among them, like printf's %04d.
char* Year(char* out, int year) {
  if (year >= 0 && year <= 9999) {
    const unsigned y = static_cast<unsigned>(year);
    return Two(Two(out, y / 100), y % 100);
  }
  unsigned magnitude = year < 0 ? static_cast<unsigned>(-static_cast<int64_t>(year)) : static_cast<unsigned>(year);
  if (year < 0) *out++ = '-';
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int pad = (year < 0 ? 3 : 4) - n; pad > 0; --pad) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "YYYY-MM-DD " of a day. The dates of a list mostly fall on a few days (rows written together,
// a day's changes), so each thread keeps the text of the last day it wrote and converts the day
// number into a civil date only when the day changes.
const char* DayText(date::days day, std::size_t& size) {
  struct Memo {
    bool valid = false;
    date::days day{};
    std::size_t size = 0;
    char text[kDateTextCapacity] = {};
  };
  thread_local Memo last;
  if (!last.valid || last.day != day) {
    const date::year_month_day ymd{date::sys_days(day)};
    char* p = Year(last.text, static_cast<int>(ymd.year()));
    *p++ = '-';
    p = Two(p, static_cast<unsigned>(ymd.month()));
    *p++ = '-';
    p = Two(p, static_cast<unsigned>(ymd.day()));
    *p++ = ' ';
    last.valid = true;
    last.day = day;
    last.size = static_cast<std::size_t>(p - last.text);
  }
  size = last.size;
  return last.text;
}

}  // namespace

std::size_t WriteDateText(const Instant& instant, char* out) {
  // Flooring (not truncating) keeps dates before 1970 on the right second and day.
  const auto wall = std::chrono::floor<std::chrono::seconds>(instant.utc()) + OffsetOf(instant);
  const auto day = std::chrono::floor<date::days>(wall);
  const auto secs = static_cast<unsigned>((wall - day).count());
  std::size_t day_size = 0;
  const char* day_text = DayText(day.time_since_epoch(), day_size);
  std::memcpy(out, day_text, kDateTextCapacity);  // all of it: a fixed size copies without a call
  char* p = Two(out + day_size, secs / 3600);
  *p++ = ':';
  p = Two(p, secs / 60 % 60);
  *p++ = ':';
  p = Two(p, secs % 60);
  return static_cast<std::size_t>(p - out);
}

std::string FormatDateText(const Instant& instant) {
  char buf[kDateTextCapacity];
  return std::string(buf, WriteDateText(instant, buf));
}

DateText ToDateText(const Instant& instant, const date::time_zone* zone) {
  DateText text;
  text.set_size(WriteDateText(InZone(instant, zone), text.buffer()));
  return text;
}

std::ostream& operator<<(std::ostream& os, const DateText& d) { return os << d.view(); }

}  // namespace nookery::dto

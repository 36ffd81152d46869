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

}  // namespace

std::size_t WriteDateText(const Instant& instant, char* out) {
  // The dates of a list mostly fall on a few days (rows written together, a day's changes), and a
  // record never changed carries one date twice: each thread keeps the text of the last date it
  // wrote, and converts the day number into a civil date only when the day changes, the time of
  // day only when the second does.
  struct Memo {
    bool valid = false;
    date::sys_seconds wall{};
    date::days day{};
    std::size_t day_size = 0;
    std::size_t size = 0;
    char text[kDateTextCapacity] = {};
  };
  thread_local Memo last;
  // Flooring (not truncating) keeps dates before 1970 on the right second and day.
  const date::sys_seconds wall = std::chrono::floor<std::chrono::seconds>(instant.utc()) + OffsetOf(instant);
  if (!last.valid || wall != last.wall) {
    const auto day = std::chrono::floor<date::days>(wall);
    if (!last.valid || day.time_since_epoch() != last.day) {
      const date::year_month_day ymd{day};
      char* p = Year(last.text, static_cast<int>(ymd.year()));
      *p++ = '-';
      p = Two(p, static_cast<unsigned>(ymd.month()));
      *p++ = '-';
      p = Two(p, static_cast<unsigned>(ymd.day()));
      *p++ = ' ';
      last.day = day.time_since_epoch();
      last.day_size = static_cast<std::size_t>(p - last.text);
    }
    const auto secs = static_cast<unsigned>((wall - day).count());
    char* p = Two(last.text + last.day_size, secs / 3600);
    *p++ = ':';
    p = Two(p, secs / 60 % 60);
    *p++ = ':';
    p = Two(p, secs % 60);
    last.size = static_cast<std::size_t>(p - last.text);
    last.wall = wall;
    last.valid = true;
  }
  std::memcpy(out, last.text, kDateTextCapacity);  // all of it: a fixed size copies without a call
  return last.size;
}

std::string FormatDateText(const Instant& instant) {
  char buf[kDateTextCapacity];
  return std::string(buf, WriteDateText(instant, buf));
}

DateText ToDateText(const Instant& instant, const date::time_zone* zone) {
  DateText text;
  SetDateText(text, instant, zone);
  return text;
}

void SetDateText(DateText& out, const Instant& instant, const date::time_zone* zone) {
  out.set_size(WriteDateText(InZone(instant, zone), out.buffer()));
}

std::ostream& operator<<(std::ostream& os, const DateText& d) { return os << d.view(); }

}  // namespace nookery::dto

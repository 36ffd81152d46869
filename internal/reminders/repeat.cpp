#include "internal/reminders/repeat.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

namespace nookery::reminders {

namespace {

using date::days;
using date::local_days;

// Whole steps that surely end before `after`: counted on the calendar in the rule's unit (local
// days, or months for months and years), less two units, so that no change of offset and no
// month-end clamp can bring such a step past `after`. Never below 1.
int64_t StepsSurelyBefore(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after) {
  const local_days from = date::floor<days>(zone->to_local(start));
  const local_days to = date::floor<days>(zone->to_local(after));
  int64_t units = 0, per_step = rule.every;
  switch (rule.unit) {
    case Unit::kDays: units = (to - from).count(); break;
    case Unit::kWeeks: units = (to - from).count(); per_step = 7 * rule.every; break;
    case Unit::kMonths:
    case Unit::kYears: {
      const date::year_month_day a{from}, b{to};
      units = (static_cast<int64_t>(static_cast<int>(b.year())) - static_cast<int>(a.year())) * 12 +
              (static_cast<int64_t>(static_cast<unsigned>(b.month())) - static_cast<unsigned>(a.month()));
      if (rule.unit == Unit::kYears) per_step = 12 * rule.every;
      break;
    }
  }
  return std::max<int64_t>(1, (units - 2) / per_step);
}

// Keeps the day unless the month is too short for it: day 31 in April gives 30.
date::year_month_day Clamped(date::year y, date::month m, date::day d) {
  date::year_month_day_last last{y, date::month_day_last{m}};
  return {y, m, d > last.day() ? last.day() : d};
}

}  // namespace

std::optional<Unit> ParseUnit(std::string_view text) {
  if (text == "days") return Unit::kDays;
  if (text == "weeks") return Unit::kWeeks;
  if (text == "months") return Unit::kMonths;
  if (text == "years") return Unit::kYears;
  return std::nullopt;
}

std::string_view UnitName(Unit unit) {
  switch (unit) {
    case Unit::kDays: return "days";
    case Unit::kWeeks: return "weeks";
    case Unit::kMonths: return "months";
    case Unit::kYears: return "years";
  }
  return "days";
}

SysMicros Advance(SysMicros start, const Rule& rule, const date::time_zone* zone, int64_t steps) {
  if (zone == nullptr) zone = date::locate_zone("UTC");
  const auto local = zone->to_local(start);
  const local_days day = date::floor<days>(local);
  const auto time_of_day = local - day;
  const int64_t n = rule.every * steps;

  local_days moved = day;
  switch (rule.unit) {
    case Unit::kDays: moved = day + days(n); break;
    case Unit::kWeeks: moved = day + days(7 * n); break;
    case Unit::kMonths:
    case Unit::kYears: {
      const date::year_month_day ymd{day};
      date::year_month ym{ymd.year(), ymd.month()};
      ym += rule.unit == Unit::kMonths ? date::months(n) : date::years(n);
      moved = local_days(Clamped(ym.year(), ym.month(), ymd.day()));
      break;
    }
  }
  return WallClockInstant(moved + time_of_day, zone);
}

SysMicros WallClockInstant(date::local_time<std::chrono::microseconds> wall, const date::time_zone* zone) {
  const date::local_info info = zone->get_info(wall);
  // In a gap and in an overlap alike, the offset in force before the change.
  return SysMicros(wall.time_since_epoch() - info.first.offset);
}

date::local_time<std::chrono::microseconds> StepWallClock(SysMicros at, std::chrono::microseconds time_of_day,
                                                          const date::time_zone* zone) {
  const auto local = zone->to_local(at);
  const local_days day = date::floor<days>(local);
  // A step moved on by a gap lies on its own day or, for a gap across midnight, the next one.
  for (const local_days d : {day, day - days(1)}) {
    if (WallClockInstant(d + time_of_day, zone) == at) return d + time_of_day;
  }
  return local;
}

SysMicros NextAfter(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after) {
  if (zone == nullptr) zone = date::locate_zone("UTC");
  // A start that no step can pass, then single steps: never a step beyond the first one after.
  int64_t steps = after > start ? StepsSurelyBefore(start, rule, zone, after) : 1;
  while (Advance(start, rule, zone, steps) <= after) ++steps;
  return Advance(start, rule, zone, steps);
}

bool OnSeries(SysMicros anchor, const Rule& rule, const date::time_zone* zone, SysMicros date) {
  if (date < anchor) return false;
  if (date == anchor) return true;
  // NextAfter looks strictly past its argument, so it is asked from one microsecond earlier; asked
  // from `date` it would skip that very date.
  return NextAfter(anchor, rule, zone, date - std::chrono::microseconds(1)) == date;
}

std::string RecurrenceRule(const Rule& rule, SysMicros start_local) {
  static constexpr std::string_view kFreq[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  // Indexed by the value of Unit, so the names must keep the enum's order.
  std::string out = fmt::format("FREQ={};INTERVAL={}", kFreq[static_cast<int>(rule.unit)], rule.every);
  const date::year_month_day ymd{date::floor<days>(start_local)};
  const unsigned day = static_cast<unsigned>(ymd.day());
  if (rule.unit == Unit::kMonths && day > 28) {
    // The latest of the 28th..day that the month has: the month end where the day is missing.
    out += ";BYMONTHDAY=28";
    // For the 30th this gives 28,29,30, and position -1 picks the last that exists: 30 in April,
    // 28 in a February of 28 days.
    for (unsigned d = 29; d <= day; ++d) out += fmt::format(",{}", d);
    out += ";BYSETPOS=-1";
  } else if (rule.unit == Unit::kYears && ymd.month() == date::February && day == 29) {
    out += ";BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1";
  }
  return out;
}

}  // namespace nookery::reminders

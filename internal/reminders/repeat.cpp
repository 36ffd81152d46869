/*
 * Works out the dates of a repeating reminder and writes its rule as an RRULE value. Advance does
 * the calendar arithmetic and keeps no state; NextAfter calls it with growing step counts until
 * the result passes a given instant, and OnSeries compares NextAfter's answer with a date.
 * RecurrenceRule has to mirror how Advance treats a missing day, or a calendar would show other
 * dates than those computed here.
 */
#include "internal/reminders/repeat.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

namespace nookery::reminders {

namespace {

using date::days;
using date::local_days;

// Rough length of a step, only to guess how many steps a long gap holds.
std::chrono::hours ApproxStep(const Rule& rule) {
  switch (rule.unit) {
    case Unit::kDays: return std::chrono::hours(24) * rule.every;
    case Unit::kWeeks: return std::chrono::hours(24 * 7) * rule.every;
    case Unit::kMonths: return std::chrono::hours(24 * 28) * rule.every;
    case Unit::kYears: return std::chrono::hours(24 * 365) * rule.every;
  }
  return std::chrono::hours(24);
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
  // Without a zone the date is read and moved in UTC.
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
      // Only year and month move here, so the sum cannot name a missing day: 31 August and 3
      // months give November, which Clamped then turns into the 30th.
      ym += rule.unit == Unit::kMonths ? date::months(n) : date::years(n);
      moved = local_days(Clamped(ym.year(), ym.month(), ymd.day()));
      break;
    }
  }
  const auto wall = moved + time_of_day;
  const auto info = zone->get_info(wall);
  if (info.result == date::local_info::nonexistent) {
    return date::floor<std::chrono::microseconds>(info.first.end);
  }
  return zone->to_sys(wall, date::choose::earliest);
}

SysMicros NextAfter(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after) {
  // The start itself is no candidate, so with `after` at or before it the first step is the
  // answer. `every` has to be at least 1, as a step of zero would never get past `after`.
  int64_t steps = 1;
  if (after > start) {
    // A guess that never overshoots (each step is at least the rough length less a few days),
    // then single steps.
    const int64_t guess = (after - start) / ApproxStep(rule) - 1;
    if (guess > 1) steps = guess;
  }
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

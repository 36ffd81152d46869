#pragma once
// Repeat rules ("every N days|weeks|months|years") and the dates they give.
//
// The arithmetic runs on the wall clock of the rule's zone, as a calendar does: a monthly
// reminder at 09:00 stays at 09:00 across a change to summer time, and a month end is held
// (31 January + 1 month = 28 or 29 February, and + 2 months = 31 March: steps count from the
// series' first date, its anchor, rather than from the previous step).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/instant.hpp"

#include <date/tz.h>

namespace nookery::reminders {

enum class Unit { kDays, kWeeks, kMonths, kYears };

struct Rule {
  int64_t every = 1;  // 1 to kMaxEvery
  Unit unit = Unit::kDays;
};

inline constexpr int64_t kMaxEvery = 1000;

std::optional<Unit> ParseUnit(std::string_view text);
std::string_view UnitName(Unit unit);

// `start` moved on by `steps` times the rule, read in `zone`, each step's wall-clock time made an
// instant by WallClockInstant.
SysMicros Advance(SysMicros start, const Rule& rule, const date::time_zone* zone, int64_t steps);

// The instant of a wall-clock time in `zone` as calendars read it (RFC 5545, 3.3.5): a time that
// does not exist there (the hour skipped in spring) is read with the offset from before the gap,
// so 02:30 in a gap from 02:00 to 03:00 is 03:30; a time that comes twice (autumn) is the first.
SysMicros WallClockInstant(date::local_time<std::chrono::microseconds> wall, const date::time_zone* zone);

// The wall-clock time a step at `at` stands for in a series whose steps fall at `time_of_day`:
// the step's own time where a gap moved the instant on (02:30, not 03:30), else the local time.
date::local_time<std::chrono::microseconds> StepWallClock(SysMicros at, std::chrono::microseconds time_of_day,
                                                          const date::time_zone* zone);

// The first of start + 1 step, start + 2 steps, ... that lies strictly after `after`.
SysMicros NextAfter(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after);

// True when `date` is the anchor itself or one of its steps.
bool OnSeries(SysMicros anchor, const Rule& rule, const date::time_zone* zone, SysMicros date);

// The RRULE value for events starting at `start_local` (wall-clock time in the rule's zone):
// FREQ and INTERVAL, and for a day of month past the 28th the BYMONTHDAY/BYSETPOS pair that
// makes a calendar hold the month end the way Advance does.
std::string RecurrenceRule(const Rule& rule, SysMicros start_local);

}  // namespace nookery::reminders

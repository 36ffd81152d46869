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

namespace date {
class time_zone;
}

namespace nookery::reminders {

enum class Unit { kDays, kWeeks, kMonths, kYears };

struct Rule {
  int64_t every = 1;  // 1 to kMaxEvery
  Unit unit = Unit::kDays;
};

inline constexpr int64_t kMaxEvery = 1000;

std::optional<Unit> ParseUnit(std::string_view text);
std::string_view UnitName(Unit unit);

// `start` moved on by `steps` times the rule, read in `zone`. A wall-clock time that does not
// exist there (the hour skipped in spring) becomes the instant the clocks jump; one that comes
// twice (autumn) takes the earlier.
SysMicros Advance(SysMicros start, const Rule& rule, const date::time_zone* zone, int64_t steps);

// The first of start + 1 step, start + 2 steps, ... that lies strictly after `after`.
SysMicros NextAfter(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after);

// True when `date` is the anchor itself or one of its steps.
bool OnSeries(SysMicros anchor, const Rule& rule, const date::time_zone* zone, SysMicros date);

// The RRULE value for events starting at `start_local` (wall-clock time in the rule's zone):
// FREQ and INTERVAL, and for a day of month past the 28th the BYMONTHDAY/BYSETPOS pair that
// makes a calendar hold the month end the way Advance does.
std::string RecurrenceRule(const Rule& rule, SysMicros start_local);

}  // namespace nookery::reminders

// Repeat arithmetic and the iCalendar text rules, without any I/O.

#include <gtest/gtest.h>

#include <date/date.h>
#include <date/tz.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/reminders/ical.hpp"
#include "internal/reminders/repeat.hpp"

namespace nookery::reminders {
namespace {

// "YYYY-MM-DD HH:MM" on the wall clock of `zone`, as an instant.
SysMicros At(const std::string& local, const std::string& zone) {
  // The text carries no seconds, so expected values in this file are exact to the minute.
  std::istringstream in(local);
  date::local_time<std::chrono::minutes> t;
  in >> date::parse("%Y-%m-%d %H:%M", t);
  // Not fatal, since an ASSERT cannot be used in a function that returns a value. After a failed
  // parse the helper still returns an instant, so the first message to look at is this one.
  EXPECT_FALSE(in.fail()) << local;
  // Without the choice to_sys throws when a local time occurs twice or not at all. Here the
  // earlier of two is taken, and a time in a gap becomes the instant of the jump: 2026-03-29 02:30
  // in Berlin gives 01:00 UTC.
  return date::floor<std::chrono::microseconds>(date::locate_zone(zone)->to_sys(t, date::choose::earliest));
}

// The way back from At. Flooring drops whatever lies below the minute, so comparisons of this text
// cannot see a difference in seconds.
std::string Local(SysMicros t, const std::string& zone) {
  return date::format("%Y-%m-%d %H:%M", date::locate_zone(zone)->to_local(date::floor<std::chrono::minutes>(t)));
}

TEST(Repeat, StepsOverMonthEndsLeapYearsAndZoneChanges) {
  struct Case {
    std::string zone, start;
    Rule rule;
    int64_t steps;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"UTC", "2026-01-31 10:00", {1, Unit::kMonths}, 1, "2026-02-28 10:00"},
      {"UTC", "2028-01-31 10:00", {1, Unit::kMonths}, 1, "2028-02-29 10:00"},  // leap year
      {"UTC", "2026-01-31 10:00", {1, Unit::kMonths}, 2, "2026-03-31 10:00"},  // from the anchor, not Feb 28
      {"UTC", "2026-01-30 10:00", {1, Unit::kMonths}, 3, "2026-04-30 10:00"},
      {"UTC", "2026-03-31 10:00", {1, Unit::kMonths}, 1, "2026-04-30 10:00"},
      {"UTC", "2026-08-31 10:00", {6, Unit::kMonths}, 1, "2027-02-28 10:00"},
      {"UTC", "2026-11-30 10:00", {3, Unit::kMonths}, 1, "2027-02-28 10:00"},  // over the year's end
      {"UTC", "2028-02-29 08:00", {1, Unit::kYears}, 1, "2029-02-28 08:00"},
      {"UTC", "2028-02-29 08:00", {1, Unit::kYears}, 4, "2032-02-29 08:00"},
      {"UTC", "2026-12-28 08:00", {1, Unit::kWeeks}, 1, "2027-01-04 08:00"},
      {"UTC", "2028-02-28 08:00", {1, Unit::kDays}, 1, "2028-02-29 08:00"},
      {"UTC", "2027-02-28 08:00", {1, Unit::kDays}, 1, "2027-03-01 08:00"},
      // The wall clock holds across the change to summer time and back.
      {"Europe/Berlin", "2026-03-28 09:00", {1, Unit::kDays}, 1, "2026-03-29 09:00"},
      {"Europe/Berlin", "2026-03-01 09:00", {1, Unit::kMonths}, 1, "2026-04-01 09:00"},
      {"Europe/Berlin", "2026-10-24 09:00", {1, Unit::kWeeks}, 1, "2026-10-31 09:00"},
      {"America/New_York", "2026-03-07 18:30", {2, Unit::kDays}, 1, "2026-03-09 18:30"},
      // 02:30 does not exist on the day clocks jump: read with the offset from before, 03:30.
      {"Europe/Berlin", "2026-03-28 02:30", {1, Unit::kDays}, 1, "2026-03-29 03:30"},
      // Local midnight months in a zone east of UTC stay on the local day.
      {"Asia/Tokyo", "2026-01-31 00:30", {1, Unit::kMonths}, 1, "2026-02-28 00:30"},
  };
  for (const auto& c : cases) {
    const auto* zone = date::locate_zone(c.zone);
    EXPECT_EQ(Local(Advance(At(c.start, c.zone), c.rule, zone, c.steps), c.zone), c.expected)
        << c.zone << " " << c.start << " + " << c.steps << " x " << c.rule.every << " " << UnitName(c.rule.unit);
  }

  // Across the change the UTC instants differ by the hour the clocks moved.
  const auto* berlin = date::locate_zone("Europe/Berlin");
  const auto before = At("2026-03-28 09:00", "Europe/Berlin");
  EXPECT_EQ(Advance(before, {1, Unit::kDays}, berlin, 1) - before, std::chrono::hours(23));
}

// The result is at least one step from the start, even when the start itself is already later than
// `after`: the series from December 25 asked after December 1 gives January 8, not December 25.
TEST(Repeat, NextAfterIsTheFirstStepStrictlyLater) {
  struct Case {
    std::string start;
    Rule rule;
    std::string after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"2026-01-31 10:00", {1, Unit::kMonths}, "2026-01-31 10:00", "2026-02-28 10:00"},
      {"2026-01-31 10:00", {1, Unit::kMonths}, "2026-02-28 10:00", "2026-03-31 10:00"},  // strictly later
      {"2026-01-31 10:00", {1, Unit::kMonths}, "2026-06-15 00:00", "2026-06-30 10:00"},
      {"2020-02-29 10:00", {1, Unit::kDays}, "2026-12-21 10:01", "2026-12-22 10:00"},  // years of daily steps
      {"2020-02-29 10:00", {1, Unit::kYears}, "2026-12-21 00:00", "2027-02-28 10:00"},
      {"2026-12-25 10:00", {2, Unit::kWeeks}, "2026-12-01 00:00", "2027-01-08 10:00"},  // done early: one step on
  };
  // UTC never shifts its clock, so these cases rest on calendar arithmetic alone.
  const auto* zone = date::locate_zone("UTC");
  for (const auto& c : cases) {
    EXPECT_EQ(Local(NextAfter(At(c.start, "UTC"), c.rule, zone, At(c.after, "UTC")), "UTC"), c.expected)
        << c.start << " after " << c.after;
  }
  // February 28 belongs to the series because January 31 plus one month is cut to it; a day that
  // no step reaches does not.
  EXPECT_TRUE(OnSeries(At("2026-01-31 10:00", "UTC"), {1, Unit::kMonths}, zone, At("2026-02-28 10:00", "UTC")));
  EXPECT_FALSE(OnSeries(At("2026-01-31 10:00", "UTC"), {1, Unit::kMonths}, zone, At("2026-02-27 10:00", "UTC")));
}

// The reference: every step from the first, one by one.
SysMicros NextAfterStepByStep(SysMicros start, const Rule& rule, const date::time_zone* zone, SysMicros after) {
  int64_t steps = 1;
  while (Advance(start, rule, zone, steps) <= after) ++steps;
  return Advance(start, rule, zone, steps);
}

TEST(Repeat, NextAfterLongGapsIsNeverAStepTooFar) {
  // Reported: monthly from 31 January 2024, done on 4 January 2027.
  const auto* utc = date::locate_zone("UTC");
  EXPECT_EQ(Local(NextAfter(At("2024-01-31 09:00", "UTC"), {1, Unit::kMonths}, utc, At("2027-01-04 12:00", "UTC")),
                  "UTC"),
            "2027-01-31 09:00");

  struct Case {
    std::string zone, start;
    Rule rule;
  };
  const std::vector<Case> series = {
      {"UTC", "2024-01-31 09:00", {1, Unit::kMonths}},
      {"UTC", "2000-01-31 09:00", {1, Unit::kMonths}},
      {"UTC", "2000-03-31 23:59", {5, Unit::kMonths}},
      {"UTC", "2001-01-29 00:00", {1, Unit::kMonths}},
      {"UTC", "2000-01-31 09:00", {11, Unit::kMonths}},
      {"UTC", "2000-01-31 09:00", {1000, Unit::kMonths}},
      {"UTC", "2000-02-29 09:00", {1, Unit::kYears}},
      {"UTC", "2000-02-29 09:00", {4, Unit::kYears}},
      {"UTC", "2000-02-29 09:00", {3, Unit::kYears}},
      {"UTC", "2000-12-31 09:00", {1, Unit::kYears}},
      {"UTC", "2000-02-29 09:00", {1, Unit::kDays}},
      {"UTC", "2000-02-29 09:00", {29, Unit::kDays}},
      {"UTC", "2000-01-31 09:00", {1, Unit::kWeeks}},
      {"UTC", "2000-01-31 09:00", {52, Unit::kWeeks}},
      // Summer time and the day lines of zones far from UTC.
      {"Europe/Berlin", "2004-01-31 02:30", {1, Unit::kMonths}},
      {"Europe/Berlin", "2004-03-28 02:30", {1, Unit::kYears}},
      {"Europe/Berlin", "2004-03-27 02:30", {1, Unit::kDays}},
      {"Pacific/Kiritimati", "2004-02-29 23:30", {1, Unit::kYears}},
      {"Pacific/Pago_Pago", "2004-01-31 00:15", {2, Unit::kMonths}},
      {"Australia/Lord_Howe", "2004-10-03 02:15", {1, Unit::kWeeks}},
  };
  // From just before the first step to decades on, and either side of each step's own time.
  const std::vector<std::string> afters = {
      "2004-01-30 00:00", "2004-02-29 09:00", "2005-02-28 23:59", "2010-12-31 12:00", "2019-03-31 00:00",
      "2024-02-28 09:00", "2024-02-29 09:00", "2027-01-04 12:00", "2031-01-31 08:59", "2031-01-31 09:00",
      "2036-02-29 09:00", "2048-12-31 23:59", "2087-06-15 12:00"};
  for (const Case& c : series) {
    const auto* zone = date::locate_zone(c.zone);
    const SysMicros start = At(c.start, c.zone);
    for (const std::string& after_text : afters) {
      const SysMicros after = At(after_text, "UTC");
      EXPECT_EQ(Local(NextAfter(start, c.rule, zone, after), c.zone),
                Local(NextAfterStepByStep(start, c.rule, zone, after), c.zone))
          << c.zone << " " << c.start << " every " << c.rule.every << " " << UnitName(c.rule.unit) << ", after "
          << after_text << " UTC";
    }
  }
}

TEST(Repeat, LocalTimesInGapsAndOverlapsAreReadAsCalendarsDo) {
  // Gap: the offset from before it (02:30 in a gap from 02:00 to 03:00 is 03:30). Overlap: the
  // first of the two. Lord Howe moves by half an hour.
  struct Case {
    std::string zone, wall, utc;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", "2031-03-30 02:30", "2031-03-30 01:30"},
      {"Europe/Berlin", "2031-03-30 02:00", "2031-03-30 01:00"},
      {"Europe/Berlin", "2031-03-30 03:00", "2031-03-30 01:00"},
      {"Europe/Berlin", "2031-10-26 02:30", "2031-10-26 00:30"},
      {"Europe/Berlin", "2031-10-26 03:00", "2031-10-26 02:00"},
      {"America/New_York", "2031-03-09 02:30", "2031-03-09 07:30"},
      {"America/New_York", "2031-11-02 01:30", "2031-11-02 05:30"},
      {"Australia/Lord_Howe", "2031-10-05 02:15", "2031-10-04 15:45"},
      {"Australia/Lord_Howe", "2031-04-06 01:45", "2031-04-05 14:45"},
      {"UTC", "2031-03-30 02:30", "2031-03-30 02:30"},
  };
  for (const Case& c : cases) {
    const auto* zone = date::locate_zone(c.zone);
    std::istringstream in(c.wall);
    date::local_time<std::chrono::microseconds> wall;
    in >> date::parse("%Y-%m-%d %H:%M", wall);
    ASSERT_FALSE(in.fail()) << c.wall;
    EXPECT_EQ(Local(WallClockInstant(wall, zone), "UTC"), c.utc) << c.zone << " " << c.wall;
    // A daily series two days before lands there too, and the step it gives still stands for
    // its own wall-clock time.
    const SysMicros start = WallClockInstant(wall - date::days(2), zone);
    const SysMicros step = Advance(start, {1, Unit::kDays}, zone, 2);
    EXPECT_EQ(Local(step, "UTC"), c.utc) << c.zone << " " << c.wall;
    const auto time_of_day = wall - date::floor<date::days>(wall);
    EXPECT_EQ(StepWallClock(step, time_of_day, zone), wall) << c.zone << " " << c.wall;
  }
  // A gap across midnight: 00:30 on the day Santiago's clocks jump from 24:00 to 01:00 is
  // 01:30 of that day, and the step still stands for 00:30.
  const auto* santiago = date::locate_zone("America/Santiago");
  std::istringstream in("2031-09-07 00:30");
  date::local_time<std::chrono::microseconds> midnight;
  in >> date::parse("%Y-%m-%d %H:%M", midnight);
  const SysMicros jumped = WallClockInstant(midnight, santiago);
  EXPECT_EQ(Local(jumped, "America/Santiago"), "2031-09-07 01:30");
  EXPECT_EQ(StepWallClock(jumped, std::chrono::minutes(30), santiago), midnight);
}

// BYMONTHDAY=31 alone would skip the shorter months. Listing the days from 28 up to the start's
// day and taking the last that exists gives April 30 for a start on the 31st. The list ends at the
// start's day, so a series from the 29th stays on the 29th in March. The yearly rule also needs
// BYMONTH=2, or the last match would fall in December.
TEST(Repeat, RecurrenceRulesHoldTheMonthEndAsTheArithmeticDoes) {
  struct Case {
    Rule rule;
    std::string start;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{3, Unit::kDays}, "2026-01-31 10:00", "FREQ=DAILY;INTERVAL=3"},
      {{1, Unit::kWeeks}, "2026-01-31 10:00", "FREQ=WEEKLY;INTERVAL=1"},
      {{1, Unit::kMonths}, "2026-01-15 10:00", "FREQ=MONTHLY;INTERVAL=1"},
      {{1, Unit::kMonths}, "2026-01-31 10:00", "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29,30,31;BYSETPOS=-1"},
      {{2, Unit::kMonths}, "2026-01-29 10:00", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=28,29;BYSETPOS=-1"},
      {{1, Unit::kYears}, "2028-02-29 10:00", "FREQ=YEARLY;INTERVAL=1;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecurrenceRule(c.rule, At(c.start, "UTC")), c.expected) << c.start;
}

TEST(ICalendar, TextIsEscapedAndLinesFoldWithoutCuttingCharacters) {
  // CR LF and a lone CR each become one \n, and the control character 0x01 is dropped.
  EXPECT_EQ(EscapeText("a,b;c\\d\ne\r\nf\rg\x01h"), "a\\,b\\;c\\\\d\\ne\\nf\\ng" "h");

  // 40 two-octet letters: 80 octets after the name, so at least two folds.
  std::string title;
  // "SUMMARY:" takes 8 octets, so letters begin at even offsets and a plain cut after 75 octets
  // would split one.
  for (int i = 0; i < 40; ++i) title += "Ж";
  std::string out;
  AppendFolded(out, "SUMMARY:" + title);
  // Fatal, because the loop relies on the closing CRLF: without it find returns npos, npos + 2
  // wraps round to 1, and the loop would never end.
  ASSERT_TRUE(out.ends_with("\r\n"));
  std::string unfolded;
  std::size_t pos = 0;
  bool first = true;
  while (pos < out.size()) {
    std::size_t end = out.find("\r\n", pos);
    std::string line = out.substr(pos, end - pos);
    // The limit counts octets, with the leading space of a continuation but without the CRLF.
    EXPECT_LE(line.size(), 75u) << line;
    if (!first) {
      ASSERT_EQ(line.front(), ' ');
      line.erase(0, 1);
      // A continuation never starts inside a UTF-8 sequence.
      EXPECT_NE(static_cast<unsigned char>(line.front()) & 0xC0, 0x80);
    }
    unfolded += line;
    first = false;
    pos = end + 2;
  }
  EXPECT_EQ(unfolded, "SUMMARY:" + title);

  std::string short_line;
  AppendFolded(short_line, "VERSION:2.0");
  EXPECT_EQ(short_line, "VERSION:2.0\r\n");
}

}  // namespace
}  // namespace nookery::reminders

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
    // Counts whole rules, not units: one step of {3, kMonths} from November 30 lands in February.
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
      // 02:30 does not exist on the day clocks jump: the instant they jump.
      {"Europe/Berlin", "2026-03-28 02:30", {1, Unit::kDays}, 1, "2026-03-29 03:00"},
      // Local midnight months in a zone east of UTC stay on the local day.
      {"Asia/Tokyo", "2026-01-31 00:30", {1, Unit::kMonths}, 1, "2026-02-28 00:30"},
  };
  for (const auto& c : cases) {
    // locate_zone throws on a name it does not find, so the zone database must be present at run
    // time.
    const auto* zone = date::locate_zone(c.zone);
    EXPECT_EQ(Local(Advance(At(c.start, c.zone), c.rule, zone, c.steps), c.zone), c.expected)
        << c.zone << " " << c.start << " + " << c.steps << " x " << c.rule.every << " " << UnitName(c.rule.unit);
  }

  // Across the change the UTC instants differ by the hour the clocks moved.
  const auto* berlin = date::locate_zone("Europe/Berlin");
  const auto before = At("2026-03-28 09:00", "Europe/Berlin");
  // The table enters and leaves through the same zone, so it shows wall clocks only. Here the
  // instants are compared: 09:00 is 08:00 UTC on March 28 and 07:00 UTC on March 29, which is 23
  // hours.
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

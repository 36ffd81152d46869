// The time zones of the calendar feed, read by dateutil's own VTIMEZONE reader and compared
// instant by instant with the system's zone database (see check_zones.py): what the feed lists
// is only what its events need, yet it stays right for decades of repeats.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <date/date.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/reminders/ical.hpp"

namespace {

namespace fs = std::filesystem;
using nookery::Instant;
using nookery::SysMicros;
using nookery::models::ReminderEntry;
using nookery::models::ThingSchedule;

SysMicros Day(int y, unsigned m, unsigned d) {
  return SysMicros(date::sys_days(date::year(y) / date::month(m) / date::day(d)) + std::chrono::hours(8));
}

std::string Iso(SysMicros t) { return date::format("%F", date::floor<date::days>(t)); }

struct ZoneCase {
  const char* zone;
  SysMicros first;       // the earliest reminder in the zone (a second one comes 400 days later)
  int observances;       // what the feed lists for it
  int checked_years;     // how far the offsets are compared
};

TEST(CalendarZones, EachZoneListsWhatItsEventsNeedAndHoldsForDecades) {
  const SysMicros now = Day(2026, 12, 21);
  const ZoneCase cases[] = {
      // Summer time on a yearly rule: the reminder's own period and two recurring observances.
      {"Europe/Berlin", Day(2027, 1, 31), 3, 30},
      {"America/New_York", Day(2027, 7, 4), 3, 30},
      {"Australia/Sydney", Day(2027, 3, 1), 3, 30},   // summer across the new year
      {"Asia/Jerusalem", Day(2027, 5, 1), 3, 30},     // the Friday before the last Sunday
      {"Pacific/Chatham", Day(2027, 5, 1), 3, 30},    // offsets of 12:45 and 13:45
      {"Europe/Dublin", Day(2027, 5, 1), 3, 30},      // winter time is the zone's "saving"
      // Before the rule of today began: the changes up to then one by one, then the rule.
      {"America/New_York", Day(2005, 6, 1), 6, 30},
      // No summer time any more: one observance.
      {"Europe/Moscow", Day(2027, 2, 1), 1, 30},
      {"America/Sao_Paulo", Day(2027, 2, 1), 1, 30},
      {"Asia/Tokyo", Day(2027, 2, 1), 1, 30},
      // No yearly rule (summer time paused each Ramadan): listed until two years after the
      // latest event, and right over that span.
      {"Africa/Casablanca", Day(2027, 2, 1), 0, 2},
  };
  char dir[] = "/tmp/nookery-zones-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const char* src = std::getenv("NOOKERY_SOURCE_DIR");
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " from " + Iso(c.first));
    std::vector<ReminderEntry> reminders;
    for (SysMicros at : {c.first, c.first + date::days(400)}) {
      ReminderEntry r;
      r.thing_id = static_cast<int64_t>(reminders.size()) + 1;
      r.thing_title = "Filter";
      r.notification_date = Instant(at);
      r.updated_at = Instant(now);
      r.schedule = ThingSchedule{.thing_id = r.thing_id, .every = 1, .unit = "months", .timezone = c.zone};
      reminders.push_back(r);
    }
    const std::string feed = nookery::reminders::BuildFeed(reminders, now, "");
    const fs::path file = fs::path(dir) / "feed.ics";
    std::ofstream(file, std::ios::binary) << feed;
    const SysMicros until = std::max(c.first + date::days(400), now) + date::days(365 * c.checked_years);
    const std::string command = "/usr/bin/python3 " +
                                (fs::path(src ? src : ".") / "tests/details/check_zones.py").string() + " " +
                                file.string() + " " + c.zone + "=" + Iso(c.first) + ".." + Iso(until) + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      EXPECT_EQ(pclose(p), 0) << out;
    }
    boost::system::error_code ec;
    const boost::json::value report = boost::json::parse(out, ec);
    ASSERT_FALSE(ec) << out;
    const boost::json::object& zone = report.at(c.zone).as_object();
    EXPECT_EQ(zone.at("wrong").as_array().size(), 0u) << out;
    EXPECT_GT(zone.at("checked").as_int64(), 365 * c.checked_years) << out;
    if (c.observances > 0) {
      EXPECT_EQ(zone.at("observances").as_int64(), c.observances) << feed;
    } else {
      // About two changes a year for the three years from the first event to the horizon.
      EXPECT_LE(zone.at("observances").as_int64(), 12) << feed;
    }
  }
  fs::remove_all(dir);
}

}  // namespace

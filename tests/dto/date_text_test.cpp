/*
 * Checks the text that FormatDateText makes of an instant: the wall clock in the instant's own
 * zone or fixed offset, as "YYYY-MM-DD hh:mm:ss". The first test goes through single instants,
 * each built from a UTC day and time of day and then, where needed, put in a zone. The second
 * calls the function in a fixed sequence on one thread, because the text of an earlier call must
 * not leak into a later one.
 */
#include "internal/dto/date_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <date/tz.h>

namespace nookery::dto {
namespace {

using namespace std::chrono;

SysMicros At(year_month_day day, microseconds time_of_day) { return SysMicros(sys_days(day) + time_of_day); }

TEST(FormatDateText, WallClockOfTheInstantsZone) {
  struct Case {
    const char* what;
    Instant instant;
    const char* text;
  };
  const auto* moscow = date::locate_zone("Europe/Moscow");
  const auto* new_york = date::locate_zone("America/New_York");
  // Half a second before 1970 is a negative count, so it has to be rounded down to 23:59:59;
  // cutting towards zero would give 1970-01-01 00:00:00. The two New York cases of 12 March are
  // one minute apart in UTC, 06:59 and 07:00, and read 01:59 and 03:00.
  const std::vector<Case> cases = {
      {"zero padding", Instant(At(2023y / March / 7d, 5h + 4min + 3s)), "2023-03-07 05:04:03"},
      {"midnight", Instant(At(2024y / February / 29d, 0s)), "2024-02-29 00:00:00"},
      {"small year", Instant(At(999y / January / 2d, 3h + 4min + 5s)), "0999-01-02 03:04:05"},
      {"fraction dropped, not rounded", Instant(At(2023y / March / 7d, 12h + 999999us)), "2023-03-07 12:00:00"},
      {"before 1970", Instant(At(1969y / December / 31d, 23h + 59min + 59s + 500ms)), "1969-12-31 23:59:59"},
      {"zero instant", Instant(), "1970-01-01 00:00:00"},
      {"named zone", Instant(At(2023y / March / 7d, 15h + 5min + 9s)).In(moscow), "2023-03-07 18:05:09"},
      {"day rollover", Instant(At(2023y / December / 31d, 22h + 30min)).In(moscow), "2024-01-01 01:30:00"},
      {"summer time", Instant(At(2023y / July / 1d, 12h)).In(new_york), "2023-07-01 08:00:00"},
      {"winter time", Instant(At(2023y / January / 15d, 12h)).In(new_york), "2023-01-15 07:00:00"},
      {"first hour of summer time", Instant(At(2023y / March / 12d, 7h)).In(new_york), "2023-03-12 03:00:00"},
      {"last minute of winter time", Instant(At(2023y / March / 12d, 6h + 59min)).In(new_york),
       "2023-03-12 01:59:00"},
      {"fixed offset east", Instant::WithFixedOffset(At(2023y / May / 1d, 7h), 3h), "2023-05-01 10:00:00"},
      {"fixed offset west", Instant::WithFixedOffset(At(2023y / May / 1d, 2h), -(5h + 30min)),
       "2023-04-30 20:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = FormatDateText(c.instant);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 19u);
  }
}

// Each thread keeps the last date's text: a date again, the same time on the next day, another
// second of that day and a zone that puts the same instant on another day all read as their own.
TEST(FormatDateText, RepeatsAndNeighboursOfTheLastDate) {
  const auto* tokyo = date::locate_zone("Asia/Tokyo");
  const Instant at(At(2023y / March / 7d, 15h + 5min + 9s));
  // The order is the test: each entry differs from the one before it in a single respect or not at
  // all. In Tokyo, nine hours ahead, 15:05:09 becomes 00:05:09 of the next day, and the last entry
  // returns to the first date after that.
  const std::vector<std::pair<Instant, const char*>> sequence = {
      {at, "2023-03-07 15:05:09"},
      {at, "2023-03-07 15:05:09"},
      {Instant(At(2023y / March / 8d, 15h + 5min + 9s)), "2023-03-08 15:05:09"},
      {Instant(At(2023y / March / 8d, 15h + 5min + 10s)), "2023-03-08 15:05:10"},
      {Instant(At(2023y / March / 7d, 15h + 5min + 10s)), "2023-03-07 15:05:10"},
      {at.In(tokyo), "2023-03-08 00:05:09"},
      {at, "2023-03-07 15:05:09"},
  };
  for (const auto& [instant, text] : sequence) EXPECT_EQ(FormatDateText(instant), text);
}

}  // namespace
}  // namespace nookery::dto

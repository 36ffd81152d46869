/*
 * Checks ApplyLocation, which moves the dates of a record or a list into the zone named in the
 * request context, and LookupZone, which turns a name into a zone or a null pointer. Stored dates
 * carry a fixed two-hour offset, so a date left alone, one moved to UTC and one moved to a named
 * zone all print differently. Each ApplyLocation test builds a Request to own the context, applies
 * it to models, and then reads the printed dates or their zone. The expected times rest on the
 * rules of the time-zone database.
 */
#include "internal/helpers/location.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <date/tz.h>

#include "internal/dto/date_text.hpp"

namespace nookery::helpers {
namespace {

using namespace std::chrono;
using dto::FormatDateText;

// Counts the time from midnight UTC of the day, so 24 hours or more would run into the next day.
Instant Utc(year_month_day day, seconds time_of_day) {
  return Instant(SysMicros(sys_days(day) + time_of_day));
}

// Dates as a repository might hand them over, read two hours east of UTC, so that "left
// untouched" and "moved to UTC" print differently.
Instant Stored(year_month_day day, seconds time_of_day) {
  // The instant is the same as Utc gives and only its display differs: 15:05:09 UTC prints as
  // 17:05:09.
  return Instant::WithFixedOffset(Utc(day, time_of_day).utc(), hours(2));
}

// A request context that holds what the time-zone layer would have stored.
struct Request {
  // ctx is built from the other two members, so they must stay declared before it. An absent zone
  // skips SetZoneName, which is a different case from storing an empty name.
  explicit Request(std::optional<std::string> zone) : ctx(request, response) {
    if (zone) ctx.SetZoneName(*zone);
  }
  http::Request request;
  http::Response response;
  http::Context ctx;
};

// New York changes to summer time on 12 March 2023, so on this day it is still five hours behind
// UTC and 15:05:09 prints as 10:05:09 there.
const auto kDay = 2023y / March / 7d;
const seconds kTime = 15h + 5min + 9s;

TEST(ApplyLocation, MovesIntoTheNamedZoneOrLeavesAlone) {
  struct Case {
    std::optional<std::string> zone;
    const char* printed;
  };
  const char* untouched = "2023-03-07 17:05:09";
  // An empty name, "UTC" and "Local" all mean UTC, while unknown names and anything shaped like a
  // path leave the dates alone. The last name is given with its length, 13 letters plus a zero
  // byte and an "x", because a lookup that stopped at the zero byte would find Moscow and print
  // 18:05:09.
  const std::vector<Case> cases = {
      {std::nullopt, untouched},
      {"Europe/Moscow", "2023-03-07 18:05:09"},
      {"America/New_York", "2023-03-07 10:05:09"},
      {"", "2023-03-07 15:05:09"},
      {"UTC", "2023-03-07 15:05:09"},
      {"Local", "2023-03-07 15:05:09"},
      {"Asia/Kolkata", "2023-03-07 20:35:09"},
      {"Nowhere/Atlantis", untouched},
      {"Europe/Moskow", untouched},
      {"../../etc/passwd", untouched},
      {"/etc/localtime", untouched},
      {"/usr/share/zoneinfo/Europe/Moscow", untouched},
      {"\\Europe\\Moscow", untouched},
      {"../zoneinfo/Europe/Moscow", untouched},
      {"Europe/../Europe/Moscow", untouched},
      {std::string("Europe/Moscow\0x", 15), untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone ? "zone '" + *c.zone + "'" : std::string("no zone stored"));
    Request r(c.zone);
    models::Place place{1, "Kitchen", 7, Stored(kDay, kTime), Stored(kDay, kTime + 1h)};
    models::Place& back = ApplyLocation(r.ctx, place);
    // The record is changed in place and handed back by reference, not copied.
    EXPECT_EQ(&back, &place);
    EXPECT_EQ(FormatDateText(place.created_at), c.printed);
    // The instant itself never changes.
    EXPECT_EQ(place.created_at.utc(), Utc(kDay, kTime).utc());
    // An hour later than created_at, so a date copied from one field to the other would show.
    EXPECT_EQ(place.updated_at.utc(), Utc(kDay, kTime + 1h).utc());
    // Both dates must be treated alike, whether they were moved or left.
    EXPECT_EQ(place.updated_at.Offset(), place.created_at.Offset());
    EXPECT_EQ(place.id, 1);
    EXPECT_EQ(place.title, "Kitchen");
    EXPECT_EQ(place.parent_id, 7);
  }
}

// Noon UTC is 08:00 in New York in July and 07:00 in January. Each record holds one date of either
// kind, and the second record swaps them, so a single offset worked out per request, record or
// field would fail.
TEST(ApplyLocation, ZoneCarriesDaylightSavingRules) {
  Request r("America/New_York");
  std::vector<models::Place> places = {
      {1, "Summer", std::nullopt, Utc(2023y / July / 1d, 12h), Utc(2023y / January / 15d, 12h)},
      {2, "Winter", std::nullopt, Utc(2023y / January / 15d, 12h), Utc(2023y / July / 1d, 12h)},
  };
  ApplyLocation(r.ctx, places);
  EXPECT_EQ(FormatDateText(places[0].created_at), "2023-07-01 08:00:00");
  EXPECT_EQ(FormatDateText(places[0].updated_at), "2023-01-15 07:00:00");
  EXPECT_EQ(FormatDateText(places[1].created_at), "2023-01-15 07:00:00");
  EXPECT_EQ(FormatDateText(places[1].updated_at), "2023-07-01 08:00:00");
  // The date keeps the zone itself, not just the offset that applied on that day.
  EXPECT_EQ(places[0].created_at.zone()->name(), "America/New_York");
}

// The context holds the zone as a name or not at all; without one a tag keeps its dates too.
TEST(ApplyLocation, NonTextLocalLeavesValueAlone) {
  Request r(std::nullopt);
  models::Tag tag{4, "Box", "red", Stored(kDay, kTime), Stored(kDay, kTime)};
  ApplyLocation(r.ctx, tag);
  EXPECT_EQ(FormatDateText(tag.created_at), "2023-03-07 17:05:09");
  // A date with only a fixed offset has no named zone, so a null pointer here means it was not
  // moved.
  EXPECT_EQ(tag.created_at.zone(), nullptr);
}

// Zone names of every date of a record, in field order; "-" for a date left alone.
std::string ZoneOf(const Instant& i) { return i.zone() ? i.zone()->name() : "-"; }

TEST(ApplyLocation, EveryKindMovesItsListedDates) {
  Request r("Europe/Moscow");
  const Instant d = Stored(kDay, kTime);
  const std::string M = "Europe/Moscow";

  models::Thing thing{1, 2, "Drill", "", d, d};
  ApplyLocation(r.ctx, thing);
  // The names are joined so that one comparison covers both dates; if only the first had moved,
  // the text would read "Europe/Moscow-".
  EXPECT_EQ(ZoneOf(thing.created_at) + ZoneOf(thing.updated_at), M + M);

  std::vector<models::Thing> things = {{1, 2, "Drill", "", d, d}, {3, 2, "Saw", "x", d, d}};
  ApplyLocation(r.ctx, things);
  for (const auto& t : things) EXPECT_EQ(ZoneOf(t.created_at) + ZoneOf(t.updated_at), M + M);
  // Fields that are not dates keep their values.
  EXPECT_EQ(things[1].description, "x");

  models::Tag tag{5, "Box", "red", d, d};
  ApplyLocation(r.ctx, tag);
  EXPECT_EQ(ZoneOf(tag.created_at) + ZoneOf(tag.updated_at), M + M);

  std::vector<models::Tag> tags = {{5, "Box", "red", d, d}, {6, "Zip", "blue", d, d}};
  ApplyLocation(r.ctx, tags);
  for (const auto& t : tags) EXPECT_EQ(ZoneOf(t.created_at) + ZoneOf(t.updated_at), M + M);

  // The inner braces fill the part shared with Tag, and the 9 after them is thing_id.
  models::ThingTag thing_tag{{5, "Box", "red", d, d}, 9};
  ApplyLocation(r.ctx, thing_tag);
  EXPECT_EQ(ZoneOf(thing_tag.created_at) + ZoneOf(thing_tag.updated_at), M + M);
  EXPECT_EQ(thing_tag.thing_id, 9);

  // Three dates here: the day of the reminder itself moves along with the two timestamps.
  models::ThingNotification reminder{9, d, d, d};
  ApplyLocation(r.ctx, reminder);
  EXPECT_EQ(ZoneOf(reminder.notification_date) + ZoneOf(reminder.created_at) + ZoneOf(reminder.updated_at),
            M + M + M);

  models::Image image{1, 9, std::nullopt, "/files/a.png", d};
  ApplyLocation(r.ctx, image);
  EXPECT_EQ(ZoneOf(image.created_at), M);
  EXPECT_EQ(image.image, "/files/a.png");
}

TEST(ApplyLocation, ListsOfRemindersImagesAndThingTags) {
  Request r("Europe/Moscow");
  const Instant a = Stored(kDay, kTime);
  // 22:30 UTC on 31 December is 01:30 on 1 January in Moscow, so the day, month and year must all
  // carry over.
  const Instant b = Stored(2023y / December / 31d, 22h + 30min);

  // The two instants alternate across fields and rows, so a date written to the wrong field or the
  // wrong row would print the other time.
  std::vector<models::ExtThingNotification> reminders = {
      {1, 2, "Drill", "Shed", a, b, a},
      {3, 4, "Saw", "Garage", b, a, b},
  };
  auto& back = ApplyLocation(r.ctx, reminders);
  EXPECT_EQ(&back, &reminders);
  EXPECT_EQ(FormatDateText(reminders[0].notification_date), "2023-03-07 18:05:09");
  EXPECT_EQ(FormatDateText(reminders[0].created_at), "2024-01-01 01:30:00");
  EXPECT_EQ(FormatDateText(reminders[0].updated_at), "2023-03-07 18:05:09");
  EXPECT_EQ(FormatDateText(reminders[1].notification_date), "2024-01-01 01:30:00");
  EXPECT_EQ(FormatDateText(reminders[1].created_at), "2023-03-07 18:05:09");
  EXPECT_EQ(FormatDateText(reminders[1].updated_at), "2024-01-01 01:30:00");
  EXPECT_EQ(reminders[1].thing_title, "Saw");
  EXPECT_EQ(reminders[1].place_title, "Garage");

  std::vector<models::Image> images = {{1, 9, std::nullopt, "/files/a.png", a},
                                       {2, std::nullopt, 3, "/files/b.png", b}};
  ApplyLocation(r.ctx, images);
  EXPECT_EQ(FormatDateText(images[0].created_at), "2023-03-07 18:05:09");
  EXPECT_EQ(FormatDateText(images[1].created_at), "2024-01-01 01:30:00");

  std::vector<models::ThingTag> thing_tags(3);
  for (int i = 0; i < 3; ++i) {
    // A different id and thing_id in each row let the check below notice rows that were mixed up.
    thing_tags[i].id = i;
    thing_tags[i].thing_id = 10 + i;
    thing_tags[i].created_at = a;
    thing_tags[i].updated_at = b;
  }
  ApplyLocation(r.ctx, thing_tags);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FormatDateText(thing_tags[i].created_at), "2023-03-07 18:05:09");
    EXPECT_EQ(FormatDateText(thing_tags[i].updated_at), "2024-01-01 01:30:00");
    EXPECT_EQ(thing_tags[i].thing_id, 10 + i);
  }
}

TEST(ApplyLocation, EmptyListStaysEmpty) {
  Request r("Europe/Moscow");
  std::vector<models::Place> places;
  // An empty list must come back as the same object, not as a new empty one.
  auto& back = ApplyLocation(r.ctx, places);
  EXPECT_EQ(&back, &places);
  EXPECT_TRUE(back.empty());
}

TEST(ApplyLocation, OtherKindsPassThroughUntouched) {
  // The zone is a known one, so a date left alone below is due to the kind of value and not to the
  // name.
  Request r("Europe/Moscow");
  // Users carry dates but are not among the kinds whose dates are moved.
  models::User user{1, "admin", "$2a$10$hash", Stored(kDay, kTime), Stored(kDay, kTime)};
  models::User& back = ApplyLocation(r.ctx, user);
  EXPECT_EQ(&back, &user);
  EXPECT_EQ(user.created_at.zone(), nullptr);
  EXPECT_EQ(FormatDateText(user.created_at), "2023-03-07 17:05:09");

  // A list of plain reminders is left alone, although a single one is moved and so is a list of
  // the extended kind.
  std::vector<models::ThingNotification> plain_reminders = {{9, Stored(kDay, kTime), Stored(kDay, kTime),
                                                             Stored(kDay, kTime)}};
  ApplyLocation(r.ctx, plain_reminders);
  EXPECT_EQ(plain_reminders[0].created_at.zone(), nullptr);

  // A value without any dates is accepted too and comes back as it was.
  int n = 5;
  EXPECT_EQ(ApplyLocation(r.ctx, n), 5);
}

// Request threads look zones up and read their rules at the same time; the zone database
// loads each zone's rules lazily on first use.
TEST(ApplyLocation, ConcurrentRequests) {
  // Known, unknown and empty names run side by side. Sydney is eleven hours ahead in March, so
  // 15:05:09 becomes 02:05:09 on the next day.
  const std::vector<std::pair<std::string, std::string>> zones = {
      {"Europe/Moscow", "2023-03-07 18:05:09"},  {"America/New_York", "2023-03-07 10:05:09"},
      {"Asia/Kolkata", "2023-03-07 20:35:09"},   {"Australia/Sydney", "2023-03-08 02:05:09"},
      {"Nowhere/Atlantis", "2023-03-07 17:05:09"}, {"", "2023-03-07 15:05:09"},
  };
  std::vector<std::thread> threads;
  // Two threads for each zone: with six zones, threads 0 and 6 share the first. The vector has its
  // full size before any thread starts and each thread writes only its own slot, so the counts
  // need no lock.
  std::vector<int> failures(zones.size() * 2, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      const auto& [zone, printed] = zones[t % zones.size()];
      for (int i = 0; i < 200; ++i) {
        // A context of its own for each round, so the threads share only the zone database and the
        // constant table.
        Request r(zone);
        std::vector<models::Tag> tags(3, models::Tag{1, "Box", "red", Stored(kDay, kTime), Stored(kDay, kTime)});
        // Each wrong date adds one, so a slot can reach 600: 200 rounds of three tags.
        for (const auto& tag : ApplyLocation(r.ctx, tags)) failures[t] += FormatDateText(tag.updated_at) != printed;
      }
    });
  }
  // The counts may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << zones[t % zones.size()].first;
}

TEST(LookupZone, NamesAndRefusals) {
  // locate_zone returns a pointer into the loaded database, so equal pointers mean the same zone.
  EXPECT_EQ(LookupZone(""), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("UTC"), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("Local"), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("Europe/Moscow"), date::locate_zone("Europe/Moscow"));
  EXPECT_EQ(LookupZone("Nowhere/Atlantis"), nullptr);
  // A leading slash or backslash, or two dots inside the name, gives null even though the rest
  // would name a known zone.
  EXPECT_EQ(LookupZone("/UTC"), nullptr);
  EXPECT_EQ(LookupZone("\\UTC"), nullptr);
  EXPECT_EQ(LookupZone("Etc/..UTC"), nullptr);
}

}  // namespace
}  // namespace nookery::helpers

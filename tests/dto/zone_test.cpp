// Dates in the request's zone: the time-zone layer looks the zone up once, and every mapping writes
// each date of its records in it (or as stored when the request named none it could find).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <date/tz.h>

#include "internal/dto/date_text.hpp"
#include "internal/dto/image.hpp"
#include "internal/dto/place.hpp"
#include "internal/dto/reminder.hpp"
#include "internal/dto/tag.hpp"
#include "internal/dto/thing.hpp"
#include "internal/dto/user.hpp"
#include "internal/middleware/timezone/timezone.hpp"

namespace nookery::dto {
namespace {

using namespace std::chrono;

Instant Utc(year_month_day day, seconds time_of_day) {
  return Instant(SysMicros(sys_days(day) + time_of_day));
}

// Dates as a repository might hand them over, read two hours east of UTC, so that "left
// untouched" and "moved to UTC" print differently.
Instant Stored(year_month_day day, seconds time_of_day) {
  // Only the reading changes, not the instant: 15:05:09 UTC is stored as such but prints as
  // 17:05:09.
  return Instant::WithFixedOffset(Utc(day, time_of_day).utc(), hours(2));
}

// The zone the time-zone layer leaves on a request with this Timezone header (none: no header).
const date::time_zone* RequestZone(const std::optional<std::string>& header) {
  // Runs the real layer on a request built by hand and reads the zone from the context inside the
  // next handler, the point where an endpoint would see it.
  http::Request request;
  // No header and an empty header are different requests: the first leaves dates as stored, the
  // second gives UTC.
  if (header) request.headers.Add("Timezone", *header);
  http::Response response;
  http::Context ctx(request, response);
  const date::time_zone* zone = nullptr;
  ctx.SetNext([&]() -> MaybeError {
    zone = ctx.zone();
    return std::nullopt;
  });
  // Built on the first call and then shared by every caller, the threads of ConcurrentRequests
  // included; C++ guarantees that a local static is initialized once even when threads race to it.
  static const http::Handler layer = middleware::timezone::New();
  // An empty result means no error. This holds for unknown names as well: a bad header doesn't
  // fail the request, it just leaves the dates alone.
  EXPECT_FALSE(layer(ctx).has_value());
  return zone;
}

const auto kDay = 2023y / March / 7d;
const seconds kTime = 15h + 5min + 9s;

TEST(RequestZoneDates, MovedIntoTheNamedZoneOrLeftAlone) {
  struct Case {
    std::optional<std::string> zone;
    const char* printed;
  };
  // The stored reading, two hours ahead of 15:05:09 UTC. It equals none of the converted texts in
  // the table, so it can't be mistaken for one.
  const char* untouched = "2023-03-07 17:05:09";
  // Three outcomes: a known name moves the date, the empty name, "UTC" and "Local" give UTC, and
  // whatever isn't a plain zone name leaves it untouched. That covers misspellings and also paths
  // that would lead to a real zone file, such as "Europe/../Europe/Moscow". The last row passes
  // its length of 15 to keep the zero byte and the "x"; without it the string would end at
  // "Europe/Moscow" and be a valid name.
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
    SCOPED_TRACE(c.zone ? "zone '" + *c.zone + "'" : std::string("no zone header"));
    // The two dates are an hour apart so that a mapper writing one of them into both fields would
    // be caught.
    const models::Place place{1, "Kitchen", 7, Stored(kDay, kTime), Stored(kDay, kTime + 1h)};
    const PlaceResponse r = ConvertToPlaceResponseDTO(place, RequestZone(c.zone));
    EXPECT_EQ(r.created_at, c.printed);
    // The same zone for both dates, an hour apart.
    EXPECT_EQ(ConvertToPlaceResponseDTO(models::Place{1, "Kitchen", 7, Stored(kDay, kTime + 1h), place.updated_at},
                                        RequestZone(c.zone))
                  .created_at,
              r.updated_at);
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.title, "Kitchen");
    EXPECT_EQ(r.parent_id, 7);
  }
}

TEST(RequestZoneDates, ZoneCarriesDaylightSavingRules) {
  const date::time_zone* zone = RequestZone("America/New_York");
  // Both dates are noon UTC, printed as 08:00 in July (-4) and 07:00 in January (-5). One offset
  // taken for the whole request would get one of them wrong. "Summer" sorts before "Winter", so
  // the indexes below match the input.
  const std::vector<models::Place> places = {
      {1, "Summer", std::nullopt, Utc(2023y / July / 1d, 12h), Utc(2023y / January / 15d, 12h)},
      {2, "Winter", std::nullopt, Utc(2023y / January / 15d, 12h), Utc(2023y / July / 1d, 12h)},
  };
  const auto list = ConvertToPlacesResponseDTO(places, zone);
  EXPECT_EQ(list[0].created_at, "2023-07-01 08:00:00");
  EXPECT_EQ(list[0].updated_at, "2023-01-15 07:00:00");
  EXPECT_EQ(list[1].created_at, "2023-01-15 07:00:00");
  EXPECT_EQ(list[1].updated_at, "2023-07-01 08:00:00");
  EXPECT_EQ(zone->name(), "America/New_York");
}

// Without a zone every kind keeps its dates as stored.
TEST(RequestZoneDates, NoZoneLeavesDatesAsStored) {
  const models::Tag tag{4, "Box", "red", Stored(kDay, kTime), Stored(kDay, kTime)};
  EXPECT_EQ(ConvertToTagResponseDTO(tag, RequestZone(std::nullopt)).created_at, "2023-03-07 17:05:09");
  // Leaving the zone argument out must act the same as passing the null zone of a request without
  // the header.
  EXPECT_EQ(ConvertToTagResponseDTO(tag).created_at, "2023-03-07 17:05:09");
}

TEST(RequestZoneDates, EveryKindWritesEachOfItsDatesInTheZone) {
  const date::time_zone* zone = RequestZone("Europe/Moscow");
  const Instant d = Stored(kDay, kTime);
  const std::string M = "2023-03-07 18:05:09";
  // Joins the two dates so that one comparison covers both and a failure shows which of them is
  // off.
  const auto both = [](const auto& r) { return std::string(r.created_at) + "|" + std::string(r.updated_at); };

  EXPECT_EQ(both(ConvertToThingResponseDTO({1, 2, "Drill", "", d, d}, zone)), M + "|" + M);
  const std::vector<models::Thing> things = {{1, 2, "Drill", "", d, d}, {3, 2, "Saw", "x", d, d}};
  // The list forms are checked as well as the single ones, since each takes the zone on its own.
  for (const auto& t : ConvertToThingsResponseDTO(things, zone)) EXPECT_EQ(both(t), M + "|" + M);
  EXPECT_EQ(ConvertToThingsResponseDTO(things, zone)[1].description, "x");

  EXPECT_EQ(both(ConvertToTagResponseDTO({5, "Box", "red", d, d}, zone)), M + "|" + M);
  for (const auto& t : ConvertToTagsResponseDTO({{5, "Box", "red", d, d}, {6, "Zip", "blue", d, d}}, zone)) {
    EXPECT_EQ(both(t), M + "|" + M);
  }
  // The inner braces fill the tag part and the 9 is the thing's id.
  EXPECT_EQ(both(ConvertThingTagToTagResponseDTO({{5, "Box", "red", d, d}, 9}, zone)), M + "|" + M);

  // A reminder has three dates, and the date of the reminder itself moves into the zone like the
  // other two.
  const auto reminder = ConvertToThingNotificationResponseDTO({9, d, d, d}, zone);
  EXPECT_EQ(std::string(reminder.notification_date) + "|" + both(reminder), M + "|" + M + "|" + M);

  const auto image = ConvertToImageResponseDTO({1, 9, std::nullopt, "/files/a.png", d}, zone);
  EXPECT_EQ(image.created_at, M);
  EXPECT_EQ(image.image, "/files/a.png");

  const auto tree = ConvertToPlaceTreeResponseDTO({{1, "A", std::nullopt, d, d}, {2, "B", 1, d, d}}, zone);
  EXPECT_EQ(both(tree[0].place), M + "|" + M);
  // The nested place is checked too: the zone has to reach every level, not only the roots.
  EXPECT_EQ(both(tree[0].nested[0].place), M + "|" + M);

  // Users too (the list's dates; the check endpoint writes only the name).
  const std::vector<models::User> users = {{1, "admin", "$2a$10$hash", d, d}};
  const auto listed = ConvertToUsersResponseDTO(users, zone);
  EXPECT_EQ(listed.users[0].created_at + "|" + listed.users[0].updated_at, M + "|" + M);
  // A null zone given explicitly keeps the stored +2 reading.
  EXPECT_EQ(ConvertToUsersResponseDTO(users, nullptr).users[0].created_at, "2023-03-07 17:05:09");
}

TEST(RequestZoneDates, ListsOfRemindersImagesAndThingTags) {
  const date::time_zone* zone = RequestZone("Europe/Moscow");
  const Instant a = Stored(kDay, kTime);
  // 22:30 UTC on December 31 is 01:30 on January 1 in Moscow, so this date also changes day and
  // year when converted.
  const Instant b = Stored(2023y / December / 31d, 22h + 30min);

  // The rows use a, b, a and b, a, b for the reminder, creation and update dates, so a creation
  // date swapped with a neighbour, or a date taken from the other row, changes the output.
  const std::vector<models::ExtThingNotification> reminders = {
      {1, 2, "Drill", "Shed", a, b, a},
      {3, 4, "Saw", "Garage", b, a, b},
  };
  const auto r = ConvertToThingNotificationsExtResponseDTO(reminders, zone);
  EXPECT_EQ(r[0].notification_date, "2023-03-07 18:05:09");
  EXPECT_EQ(r[0].created_at, "2024-01-01 01:30:00");
  EXPECT_EQ(r[0].updated_at, "2023-03-07 18:05:09");
  EXPECT_EQ(r[1].notification_date, "2024-01-01 01:30:00");
  EXPECT_EQ(r[1].created_at, "2023-03-07 18:05:09");
  EXPECT_EQ(r[1].updated_at, "2024-01-01 01:30:00");
  EXPECT_EQ(r[1].thing_title, "Saw");
  EXPECT_EQ(r[1].place_title, "Garage");

  const auto images = ConvertToImagesResponseDTO(
      {{1, 9, std::nullopt, "/files/a.png", a}, {2, std::nullopt, 3, "/files/b.png", b}}, zone);
  EXPECT_EQ(images[0].created_at, "2023-03-07 18:05:09");
  EXPECT_EQ(images[1].created_at, "2024-01-01 01:30:00");

  std::vector<models::ThingTag> thing_tags(3);
  std::vector<models::Thing> things;
  // Tag i belongs to thing 10 + i, so each thing must end up with exactly one tag, and its id
  // tells which.
  for (int i = 0; i < 3; ++i) {
    thing_tags[i].id = i;
    thing_tags[i].thing_id = 10 + i;
    thing_tags[i].created_at = a;
    thing_tags[i].updated_at = b;
    things.push_back({10 + i, 1, "t", "", a, b});
  }
  const auto ext = ConvertToThingsExtResponseDTO(things, thing_tags, zone);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ext[i].thing.created_at, "2023-03-07 18:05:09");
    // Fatal, since the next lines read the first tag.
    ASSERT_EQ(ext[i].tags.size(), 1u);
    EXPECT_EQ(ext[i].tags[0].created_at, "2023-03-07 18:05:09");
    EXPECT_EQ(ext[i].tags[0].updated_at, "2024-01-01 01:30:00");
    EXPECT_EQ(ext[i].tags[0].id, i);
  }
}

TEST(RequestZoneDates, EmptyListStaysEmpty) {
  EXPECT_TRUE(ConvertToPlacesResponseDTO({}, RequestZone("Europe/Moscow")).empty());
}

// Request threads look zones up and read their rules at the same time; the zone database
// loads each zone's rules lazily on first use.
TEST(RequestZoneDates, ConcurrentRequests) {
  // The list mixes whole and half-hour offsets, a zone where the day rolls over (Sydney at +11),
  // an unknown name and the empty name, so failed lookups run next to successful ones.
  const std::vector<std::pair<std::string, std::string>> zones = {
      {"Europe/Moscow", "2023-03-07 18:05:09"},  {"America/New_York", "2023-03-07 10:05:09"},
      {"Asia/Kolkata", "2023-03-07 20:35:09"},   {"Australia/Sydney", "2023-03-08 02:05:09"},
      {"Nowhere/Atlantis", "2023-03-07 17:05:09"}, {"", "2023-03-07 15:05:09"},
  };
  std::vector<std::thread> threads;
  // Two threads per zone, so twelve for six rows. Each thread writes only its own element and the
  // vector isn't resized after this, so the counters need no lock.
  std::vector<int> failures(zones.size() * 2, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const auto& [zone, printed] = zones[t % zones.size()];
      for (int i = 0; i < 200; ++i) {
        const std::vector<models::Tag> tags(3, models::Tag{1, "Box", "red", Stored(kDay, kTime), Stored(kDay, kTime)});
        // The lookup runs once per pass, not once per tag. Mismatches are only counted here and
        // reported later by zone name, so a broken zone gives one failure per thread instead of
        // hundreds.
        for (const auto& tag : ConvertToTagsResponseDTO(tags, RequestZone(zone))) failures[t] += tag.updated_at != printed;
      }
    });
  }
  // Every thread must be joined before its counter is read, and before the vectors it refers to go
  // away.
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << zones[t % zones.size()].first;
}

}  // namespace
}  // namespace nookery::dto

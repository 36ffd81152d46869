// The calendar feed: addresses made, revoked and remade per user, only the secret's hash stored,
// and the feed read by an independent parser (the icalendar package of Python).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/api/tag_support.hpp"

namespace nookery::testing {
namespace {

namespace fs = std::filesystem;

// The feed as the icalendar package reads it (see read_feed.py); with `span` ("FROM TO", UTC
// dates) each event lists its occurrences in it, as dateutil expands them.
boost::json::object ReadWithIcalendar(const std::string& feed, const std::string& span = "") {
  char dir[] = "/tmp/nookery-feed-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const fs::path file = fs::path(dir) / "feed.ics";
  std::ofstream(file, std::ios::binary) << feed;
  const char* src = std::getenv("NOOKERY_SOURCE_DIR");
  const std::string command = "/usr/bin/python3 " + (fs::path(src ? src : ".") / "tests/details/read_feed.py").string() +
                              " " + file.string() + " " + span + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
  }
  fs::remove_all(dir);
  boost::system::error_code ec;
  auto value = boost::json::parse(out, ec);
  EXPECT_FALSE(ec) << out;
  return ec ? boost::json::object() : value.as_object();
}

class CalendarFeed : public InventoryApiTest {
 protected:
  std::string NewFeed() {
    auto made = Call("POST", "/api/v1/calendar");
    EXPECT_EQ(made.status, 200) << made.body;
    return std::string(Parse(made).at("path").as_string());
  }
  // Fetched as a calendar client does: no token.
  HttpReply Fetch(const std::string& path, HeaderList headers = {}) {
    headers.emplace_back("Host", "home.example:8080");
    return service_.Request("GET", path, {}, headers);
  }
  // The reminder as the API gives it, in UTC, to the minute.
  std::string ApiUtc(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return std::string(Parse(reply).at("notification_date").as_string()).substr(0, 16);
  }
};

boost::json::array OccurrencesOf(const boost::json::object& cal, int64_t thing) {
  for (const auto& e : cal.at("events").as_array()) {
    if (e.at("uid").as_string() == "thing-" + std::to_string(thing) + "@nookery") return e.at("occurrences").as_array();
  }
  ADD_FAILURE() << "no event for thing " << thing;
  return {};
}

TEST_F(CalendarFeed, AnIndependentParserReadsEveryReminder) {
  const int64_t flat = seed_.Place("Flat");
  const int64_t garage = seed_.Place("Гараж", flat);
  // Commas, semicolons, a backslash, a line break and Cyrillic, long enough to be folded.
  const std::string title = "Дрель, 18V; \"Pro\" \\ Bosch\nаккумуляторная ударная с кейсом и двумя батареями";
  const int64_t drill = seed_.Thing(garage, title);
  const int64_t filter = seed_.Thing(flat, "Water filter");
  Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(drill) +
      ", '2027-03-01 08:00+00'), (" + std::to_string(filter) + ", '2027-01-31 08:00+00')");
  ASSERT_EQ(Call("PUT", "/api/v1/things/" + std::to_string(filter) + "/schedule", R"({"every":1,"unit":"months"})",
                 {{"Timezone", "Europe/Berlin"}})
                .status,
            200);

  const std::string path = NewFeed();
  auto feed = Fetch(path);
  ASSERT_EQ(feed.status, 200) << feed.body;
  EXPECT_EQ(feed.Header("Content-Type").value_or(""), "text/calendar; charset=utf-8");
  // CRLF everywhere, and no line above 75 octets.
  for (size_t pos = 0, end; pos < feed.body.size(); pos = end + 2) {
    end = feed.body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = feed.body.substr(pos, end - pos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_LE(line.size(), 75u) << line;
  }

  auto cal = ReadWithIcalendar(feed.body);
  ASSERT_TRUE(cal.contains("events")) << boost::json::serialize(cal);
  EXPECT_EQ(cal.at("version").as_string(), "2.0");
  auto events = cal.at("events").as_array();
  ASSERT_EQ(events.size(), 2u);
  const auto& filter_event = events[0].as_object();  // soonest first
  const auto& drill_event = events[1].as_object();

  EXPECT_EQ(drill_event.at("summary").as_string(), title);
  EXPECT_EQ(drill_event.at("location").as_string(), "Flat / Гараж");
  EXPECT_EQ(drill_event.at("uid").as_string(), "thing-" + std::to_string(drill) + "@nookery");
  EXPECT_EQ(drill_event.at("start_utc").as_string(), "2027-03-01 08:00");
  // Without PUBLIC_URL the link is relative and there is no URL; the request's Host is not used.
  EXPECT_EQ(drill_event.at("url").as_string(), "");
  EXPECT_NE(std::string(drill_event.at("description").as_string()).find("#/thing/" + std::to_string(drill)),
            std::string::npos);
  EXPECT_EQ(feed.body.find("home.example"), std::string::npos);
  EXPECT_TRUE(std::string(drill_event.at("dtstamp").as_string()).ends_with("Z"));
  EXPECT_EQ(feed.body, Fetch(path).body) << "a feed that did not change reads the same";
  EXPECT_EQ(drill_event.at("rrule").as_string(), "");

  EXPECT_EQ(filter_event.at("start_utc").as_string(), "2027-01-31 08:00");
  EXPECT_EQ(filter_event.at("start_tzid").as_string(), "Europe/Berlin");
  EXPECT_EQ(filter_event.at("rrule").as_string(), "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29,30,31;BYSETPOS=-1");
  EXPECT_EQ(boost::json::serialize(cal.at("zones")), R"(["Europe/Berlin"])");

  // The UID is the thing's: the same after the reminder moves.
  Sql("UPDATE thing_notification SET notification_date = '2028-01-01 08:00+00' WHERE thing_id = " +
      std::to_string(drill));
  auto again = ReadWithIcalendar(Fetch(path).body);
  EXPECT_EQ(again.at("events").as_array()[1].at("uid").as_string(), "thing-" + std::to_string(drill) + "@nookery");
}

// The steps build on each other: no address, a first one, another user's, a remade one, then a
// deletion. Moving a step changes what the later ones find.
TEST_F(CalendarFeed, AddressesAreSecretPerUserAndRevocable) {
  auto none = Call("GET", "/api/v1/calendar");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"active":false})");

  const std::string first = NewFeed();
  ASSERT_TRUE(first.starts_with("/calendar/") && first.ends_with(".ics")) << first;
  // "/calendar/" is 10 characters and ".ics" is 4, so a path of 78 characters leaves a secret of
  // 64.
  const std::string secret = first.substr(10, first.size() - 14);
  EXPECT_EQ(secret.size(), 64u);  // 256 bits in hex
  EXPECT_EQ(Fetch(first).status, 200);
  EXPECT_TRUE(Parse(Call("GET", "/api/v1/calendar")).at("active").as_bool());

  // The database holds the hash, never the secret.
  EXPECT_EQ(Sql("SELECT secret_hash = sha256('" + secret + "'::bytea) FROM calendar_feed"), "t");
  // The escape form shows printable ASCII bytes as they are, so a secret stored as plain text
  // would be found by position().
  EXPECT_EQ(Sql("SELECT count(*) FROM calendar_feed WHERE position('" + secret + "' IN encode(secret_hash, 'escape')) > 0"),
            "0");

  // A second user's address is their own; remaking one stops only the old one.
  const std::string other_token = service_.CreateUser("lodger", RandomPassword());
  auto other = service_.Json("POST", "/api/v1/calendar", "", other_token);
  ASSERT_EQ(other.status, 200);
  const std::string other_path(Parse(other).at("path").as_string());
  const std::string second = NewFeed();
  EXPECT_NE(second, first);
  EXPECT_EQ(Fetch(first).status, 404);
  EXPECT_EQ(Fetch(second).status, 200);
  EXPECT_EQ(Fetch(other_path).status, 200);

  // Wrong secrets, wrong forms.
  std::string wrong = second;
  // Index 12 is the third character of the secret. The swap always changes it and keeps it a hex
  // digit, so the path stays well formed and only the lookup can refuse it.
  wrong[12] = wrong[12] == 'a' ? 'b' : 'a';
  for (const std::string& path : {wrong, std::string("/calendar/") + secret.substr(0, 63) + ".ics",
                                  "/calendar/" + second.substr(10, 64) + ".txt", std::string("/calendar/x.ics")}) {
    EXPECT_EQ(Fetch(path).status, 404) << path;
  }
  EXPECT_EQ(Fetch("/calendar/" + http::ToLowerAscii(second.substr(10))).status, 200);

  ASSERT_EQ(Call("DELETE", "/api/v1/calendar").status, 200);
  EXPECT_EQ(Fetch(second).status, 404);
  // The first DELETE left this user without an address, so a second has nothing to remove and
  // answers 404.
  EXPECT_EQ(Call("DELETE", "/api/v1/calendar").status, 404);
  EXPECT_EQ(Fetch(other_path).status, 200);
  EXPECT_EQ(service_.Request("POST", "/api/v1/calendar").status, 403);  // the address needs a login
}

TEST_F(CalendarFeed, CalendarsAndTheApiAgreeAcrossGapsAndOverlaps) {
  // Daily reminders two days before a change of the clocks, at a wall-clock time the change skips
  // or repeats; `changed` is that day's instant (a skipped time read with the offset from before
  // the gap, a repeated one the first time).
  struct Case {
    std::string zone, first, changed;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", "2031-03-28 02:30", "2031-03-30 01:30"},        // 03:30 summer time
      {"Europe/Berlin", "2031-10-24 02:30", "2031-10-26 00:30"},
      {"America/New_York", "2031-03-07 02:30", "2031-03-09 07:30"},     // 03:30 daylight time
      {"America/New_York", "2031-10-31 01:30", "2031-11-02 05:30"},
      {"Australia/Lord_Howe", "2031-10-03 02:15", "2031-10-04 15:45"},  // half an hour: 02:45
      {"Australia/Lord_Howe", "2031-04-04 01:45", "2031-04-05 14:45"},
  };
  const int64_t shelf = seed_.Place("Shelf");
  std::vector<int64_t> things;
  for (const Case& c : cases) {
    const int64_t thing = seed_.Thing(shelf, "Plants " + c.zone);
    Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing) + ", '" +
        c.first + "'::timestamp AT TIME ZONE '" + c.zone + "')");
    ASSERT_EQ(Call("PUT", "/api/v1/things/" + std::to_string(thing) + "/schedule", R"({"every":1,"unit":"days"})",
                   {{"Timezone", c.zone}})
                  .status,
              200);
    things.push_back(thing);
  }
  const std::string path = NewFeed();
  // Each day the API moves every reminder one step, and the feed read then must show the same
  // date first and the same ones after it, the changed day among them.
  std::vector<std::vector<std::string>> api(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    api[i].push_back(ApiUtc(Get("/api/v1/things/notifications/" + std::to_string(things[i]), {{"Timezone", "UTC"}})));
  }
  for (int day = 0; day < 4; ++day) {
    auto cal = ReadWithIcalendar(Fetch(path).body, "2031-01-01 2032-01-01");
    ASSERT_TRUE(cal.contains("events")) << boost::json::serialize(cal);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].zone + " from " + cases[i].first + ", day " + std::to_string(day));
      const auto occurrences = OccurrencesOf(cal, things[i]);
      ASSERT_GE(occurrences.size(), 3u);
      std::vector<std::string> future;
      for (size_t k = 0; k < 3; ++k) future.emplace_back(occurrences[k].as_string());
      // Where the API will go from here: this date and two more steps.
      std::vector<std::string> steps = {api[i].back()};
      for (int k = 0; k < 2; ++k) {
        steps.push_back(ApiUtc(Call("POST", "/api/v1/things/" + std::to_string(things[i]) + "/schedule/done", "",
                                    {{"Timezone", "UTC"}})));
      }
      EXPECT_EQ(future, steps);
      // Back to one step on for the next day's read: the series is counted from its first date,
      // so setting the date back is what marking done once would have left.
      Sql("UPDATE thing_notification SET notification_date = '" + steps[1] + "+00' WHERE thing_id = " +
          std::to_string(things[i]));
      api[i].push_back(steps[1]);
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NE(std::find(api[i].begin(), api[i].end(), cases[i].changed), api[i].end())
        << cases[i].zone << ": " << boost::json::serialize(boost::json::value_from(api[i]));
  }
}

TEST_F(CalendarFeed, PollsOfAnUnchangedFeedAreAnsweredWithoutIt) {
  const int64_t box = seed_.Place("Box");
  const int64_t filter = seed_.Thing(box, "Water filter");
  const int64_t alarm = seed_.Thing(box, "Smoke alarm");
  seed_.Reminder(filter, "'2031-01-31 08:00+00'");
  seed_.Reminder(alarm, "'2031-02-01 08:00+00'");
  const std::string path = NewFeed();

  auto first = Fetch(path);
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.Header("ETag").value_or("");
  const std::string modified = first.Header("Last-Modified").value_or("");
  ASSERT_EQ(etag.size(), 66u) << etag;  // a quoted SHA-256
  ASSERT_FALSE(modified.empty());

  struct Poll {
    HeaderList headers;
    int status;
  };
  const std::vector<Poll> polls = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "W/" + etag}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Thu, 01 Jan 2015 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      // If-None-Match decides when both are sent.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
      {{}, 200},
  };
  for (const Poll& poll : polls) {
    SCOPED_TRACE(poll.headers.empty() ? "none" : poll.headers.front().first + ": " + poll.headers.front().second);
    auto reply = Fetch(path, poll.headers);
    EXPECT_EQ(reply.status, poll.status);
    EXPECT_EQ(reply.Header("ETag").value_or(""), etag);
    EXPECT_EQ(reply.body, poll.status == 304 ? "" : first.body);
  }
  EXPECT_EQ(Fetch("/calendar/" + std::string(64, 'a') + ".ics", {{"If-None-Match", "*"}}).status, 404);

  // Every change the feed shows gives a new tag, and the copies held before are sent again.
  struct Change {
    std::string what, sql;
  };
  const std::vector<Change> changes = {
      {"title", "UPDATE thing SET title = 'Water filter cartridge' WHERE id = " + std::to_string(filter)},
      {"place", "UPDATE place SET title = 'Crate' WHERE id = " + std::to_string(box)},
      {"date", "UPDATE thing_notification SET notification_date = '2031-03-01 08:00+00' WHERE thing_id = " +
                   std::to_string(alarm)},
      {"rule", "INSERT INTO thing_schedule (thing_id, every, unit, timezone) VALUES (" + std::to_string(filter) +
                   ", 1, 'months', 'UTC')"},
      {"removed", "DELETE FROM thing_notification WHERE thing_id = " + std::to_string(alarm)},
  };
  std::string held_tag = etag, held_modified = modified;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Sql(change.sql);
    auto by_tag = Fetch(path, {{"If-None-Match", held_tag}});
    EXPECT_EQ(by_tag.status, 200);
    auto by_date = Fetch(path, {{"If-Modified-Since", held_modified}});
    EXPECT_EQ(by_date.status, 200);
    const std::string tag = by_tag.Header("ETag").value_or("");
    EXPECT_NE(tag, held_tag);
    EXPECT_EQ(Fetch(path, {{"If-None-Match", tag}}).status, 304);
    held_tag = tag;
    // A change within the same second as the last gets a later Last-Modified, sent once the
    // clock has reached it.
    if (auto later = by_date.Header("Last-Modified")) held_modified = *later;
  }
}

TEST(CalendarFeedLinks, PointAtPublicUrlAndNeverAtTheRequestsHost) {
  struct Case {
    const char* setting;  // nullptr: no PUBLIC_URL
    std::string url;      // the event's URL; empty: none
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"https://inventory.example.org", "https://inventory.example.org/#/thing/"},
      {"http://home.example.org/nook/", "http://home.example.org/nook/#/thing/"},
  };
  const HeaderList crafted = {{"Host", "attacker.invalid"}, {"X-Forwarded-Host", "attacker.invalid"},
                              {"X-Forwarded-Proto", "https"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ServiceHarness::Options options;
    if (c.setting != nullptr) options.settings["PUBLIC_URL"] = c.setting;
    ServiceHarness service(options);
    Seed seed(service.dbname());
    const int64_t thing = seed.Thing(seed.Place("Loft"), "Tent");
    seed.Reminder(thing, "'2031-05-01 08:00+00'");
    const std::string token = service.CreateUser("keeper", "a-long-password");
    auto made = service.Json("POST", "/api/v1/calendar", "", token);
    ASSERT_EQ(made.status, 200);
    const std::string path(boost::json::parse(made.body).at("path").as_string());

    auto feed = service.Request("GET", path, {}, crafted);
    ASSERT_EQ(feed.status, 200);
    EXPECT_EQ(feed.body.find("attacker"), std::string::npos) << feed.body;
    auto cal = ReadWithIcalendar(feed.body);
    const auto& event = cal.at("events").as_array().at(0).as_object();
    const std::string link = c.url.empty() ? "" : c.url + std::to_string(thing);
    EXPECT_EQ(event.at("url").as_string(), link);
    const std::string description(event.at("description").as_string());
    EXPECT_NE(description.find(c.url.empty() ? "#/thing/" + std::to_string(thing) : link), std::string::npos)
        << description;
  }
}

}  // namespace
}  // namespace nookery::testing

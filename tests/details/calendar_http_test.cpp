// The calendar feed: addresses made, revoked and remade per user, only the secret's hash stored,
// and the feed read by an independent parser (the icalendar package of Python).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/api/tag_support.hpp"

namespace nookery::testing {
namespace {

namespace fs = std::filesystem;

// The feed as the icalendar package reads it (see read_feed.py).
boost::json::object ReadWithIcalendar(const std::string& feed) {
  // mkdtemp replaces the six X's in place, so the name has to be a writable array.
  char dir[] = "/tmp/nookery-feed-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const fs::path file = fs::path(dir) / "feed.ics";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(file, std::ios::binary) << feed;
  const char* src = std::getenv("NOOKERY_SOURCE_DIR");
  // Error output is folded into the pipe, so a Python traceback lands in `out` and is printed by
  // the failing expectation below.
  const std::string command = "/usr/bin/python3 " + (fs::path(src ? src : ".") / "tests/details/read_feed.py").string() +
                              " " + file.string() + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the child and gives its wait status, which is 0 only after a normal exit
    // with code 0.
    EXPECT_EQ(pclose(p), 0) << out;
  }
  fs::remove_all(dir);
  boost::system::error_code ec;
  // With an error_code the parser does not throw; unreadable output fails the test here and gives
  // the caller an empty object.
  auto value = boost::json::parse(out, ec);
  EXPECT_FALSE(ec) << out;
  return ec ? boost::json::object() : value.as_object();
}

// The address is made through the API with Call, and the path it returns is then read through
// service_ directly. Keeping the two apart shows that the path alone opens the feed.
class CalendarFeed : public InventoryApiTest {
 protected:
  // Each call replaces the user's earlier address. The check is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::string NewFeed() {
    auto made = Call("POST", "/api/v1/calendar");
    EXPECT_EQ(made.status, 200) << made.body;
    return std::string(Parse(made).at("path").as_string());
  }
  // Fetched as a calendar client does: no token.
  HttpReply Fetch(const std::string& path) { return service_.Request("GET", path, {}, {{"Host", "home.example:8080"}}); }
};

TEST_F(CalendarFeed, AnIndependentParserReadsEveryReminder) {
  const int64_t flat = seed_.Place("Flat");
  // The garage lies inside the flat, which is why the location is later expected as the path from
  // the outer place to the inner one.
  const int64_t garage = seed_.Place("Гараж", flat);
  // Commas, semicolons, a backslash, a line break and Cyrillic, long enough to be folded.
  const std::string title = "Дрель, 18V; \"Pro\" \\ Bosch\nаккумуляторная ударная с кейсом и двумя батареями";
  const int64_t drill = seed_.Thing(garage, title);
  const int64_t filter = seed_.Thing(flat, "Water filter");
  // The offset +00 fixes both instants whatever time zone the database session uses.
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
    // Each round takes one line up to its CRLF and steps over those two bytes. A last line without
    // CRLF fails the next check, and a lone line feed inside a line fails the one after it.
    end = feed.body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = feed.body.substr(pos, end - pos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // size() counts bytes, as the limit does: a Cyrillic letter takes two in UTF-8, so a line
    // holds at most 37 of them.
    EXPECT_LE(line.size(), 75u) << line;
  }

  auto cal = ReadWithIcalendar(feed.body);
  ASSERT_TRUE(cal.contains("events")) << boost::json::serialize(cal);
  EXPECT_EQ(cal.at("version").as_string(), "2.0");
  auto events = cal.at("events").as_array();
  ASSERT_EQ(events.size(), 2u);
  const auto& filter_event = events[0].as_object();  // soonest first
  const auto& drill_event = events[1].as_object();

  // Equality with the original shows that folding and the escapes for comma, semicolon, backslash
  // and line break are all undone by a foreign reader.
  EXPECT_EQ(drill_event.at("summary").as_string(), title);
  EXPECT_EQ(drill_event.at("location").as_string(), "Flat / Гараж");
  EXPECT_EQ(drill_event.at("uid").as_string(), "thing-" + std::to_string(drill) + "@nookery");
  EXPECT_EQ(drill_event.at("start_utc").as_string(), "2027-03-01 08:00");
  // Scheme aside, the link starts with the Host header that Fetch sent.
  EXPECT_EQ(drill_event.at("url").as_string(), "http://home.example:8080/#/thing/" + std::to_string(drill));
  EXPECT_NE(std::string(drill_event.at("description").as_string()).find("#/thing/" + std::to_string(drill)),
            std::string::npos);
  EXPECT_TRUE(std::string(drill_event.at("dtstamp").as_string()).ends_with("Z"));
  EXPECT_EQ(drill_event.at("rrule").as_string(), "");

  EXPECT_EQ(filter_event.at("start_utc").as_string(), "2027-01-31 08:00");
  EXPECT_EQ(filter_event.at("start_tzid").as_string(), "Europe/Berlin");
  // A monthly reminder on the 31st must not skip short months. The rule offers days 28 to 31 and
  // BYSETPOS=-1 takes the last one that exists: 28 February 2027, 31 March, 30 April.
  EXPECT_EQ(filter_event.at("rrule").as_string(), "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29,30,31;BYSETPOS=-1");
  EXPECT_EQ(boost::json::serialize(cal.at("zones")), R"(["Europe/Berlin"])");

  // The UID is the thing's: the same after the reminder moves.
  Sql("UPDATE thing_notification SET notification_date = '2028-01-01 08:00+00' WHERE thing_id = " +
      std::to_string(drill));
  auto again = ReadWithIcalendar(Fetch(path).body);
  // The drill is still second: 2028-01-01 comes after the filter's 2027-01-31.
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

}  // namespace
}  // namespace nookery::testing

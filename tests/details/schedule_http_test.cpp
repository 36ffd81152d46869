// Repeat rules, marking a reminder done, reminders from the details' dates and the upcoming list,
// over HTTP and checked against the tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "tests/api/tag_support.hpp"

namespace nookery::testing {
namespace {

// Checks the repeat-rule, done, remind and upcoming routes by sending real requests and then
// reading the rows they leave behind. Every test starts from one thing in a kitchen inside a flat,
// and most of its addresses are built on base_. Reminders with a chosen due date are written
// straight to the table by SetReminder, so dates may lie in the past or be relative to the
// database clock. StoredUtc reads them back in UTC, so the Timezone header of a request cannot
// colour the check.
class ScheduleApi : public InventoryApiTest {
 protected:
  // The order matters: each place or thing needs the id of the one before it, and base_ needs the
  // id of the thing.
  void SetUp() override {
    InventoryApiTest::SetUp();
    flat_ = seed_.Place("Flat");
    kitchen_ = seed_.Place("Kitchen", flat_);
    thing_ = seed_.Thing(kitchen_, "Water filter");
    base_ = "/api/v1/things/" + std::to_string(thing_);
  }
  // sql_date is pasted into the statement as an SQL expression. A literal therefore brings its own
  // quotes, as in '2099-01-31 10:00+00', while now() + interval '5 days' goes in bare. A second
  // call for the same thing replaces the date instead of adding a row.
  void SetReminder(int64_t thing, const std::string& sql_date) {
    Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing) + ", " +
        sql_date + ") ON CONFLICT (thing_id) DO UPDATE SET notification_date = EXCLUDED.notification_date");
  }
  // Minutes are the finest unit returned, so seconds in the stored date go unnoticed.
  std::string StoredUtc(int64_t thing) {
    return Sql("SELECT to_char(notification_date AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM thing_notification "
               "WHERE thing_id = " + std::to_string(thing));
  }

  int64_t flat_ = 0, kitchen_ = 0, thing_ = 0;
  std::string base_;
};

TEST_F(ScheduleApi, RulesAreSetReadAndRemoved) {
  // The thing exists, so this 404 is about the rule that has not been set yet.
  EXPECT_EQ(Get(base_ + "/schedule").status, 404);
  auto put = Call("PUT", base_ + "/schedule", R"({"every":2,"unit":"weeks"})", {{"Timezone", "Europe/Berlin"}});
  ASSERT_EQ(put.status, 200) << put.body;
  // The body is compared as text, so the order of the members counts too. The zone was not in the
  // request body; it comes from the Timezone header.
  EXPECT_EQ(put.body, R"({"thing_id":)" + std::to_string(thing_) +
                          R"(,"every":2,"unit":"weeks","timezone":"Europe/Berlin"})");
  EXPECT_EQ(Get(base_ + "/schedule").body, put.body);

  struct Case {
    std::string body;
    std::string names;
  };
  // Each body has one thing wrong, and names is the field that the error must quote. 0 and 1001
  // fall outside the range, "2" is text and must not be read as a number, and start is a member
  // the route does not know.
  const std::vector<Case> bad = {
      {R"({"every":0,"unit":"days"})", "every"},
      {R"({"every":1001,"unit":"days"})", "every"},
      {R"({"every":"2","unit":"days"})", "every"},
      {R"({"every":1,"unit":"fortnights"})", "unit"},
      {R"({"every":1})", "unit"},
      {R"({"unit":"days"})", "every"},
      {R"({"every":1,"unit":"days","timezone":"Mars/Olympus"})", "timezone"},
      {R"({"every":1,"unit":"days","start":"now"})", "start"},
  };
  for (const auto& c : bad) {
    auto reply = Call("PUT", base_ + "/schedule", c.body);
    ASSERT_EQ(reply.status, 400) << c.body;
    EXPECT_NE(std::string(Parse(reply).at("error").as_string()).find("\"" + c.names + "\""), std::string::npos)
        << reply.body;
  }
  // None of the refused bodies may have touched the rule stored first. The query has no WHERE, so
  // it relies on this being the only rule in the table.
  EXPECT_EQ(Sql("SELECT every || ' ' || unit FROM thing_schedule"), "2 weeks");
  EXPECT_EQ(Call("PUT", "/api/v1/things/" + std::to_string(thing_ + 99) + "/schedule", R"({"every":1,"unit":"days"})")
                .status,
            404);

  EXPECT_EQ(Call("DELETE", base_ + "/schedule").status, 200);
  // Deleting is not silently repeatable: with the rule gone, the second call finds nothing.
  EXPECT_EQ(Call("DELETE", base_ + "/schedule").status, 404);
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_schedule"), "0");
}

TEST_F(ScheduleApi, DoneMovesTheReminderAlongItsSeriesOrRemovesIt) {
  // Marked done before it is due: one step on, and the month end is kept from the first date.
  SetReminder(thing_, "'2099-01-31 10:00+00'");
  ASSERT_EQ(Call("PUT", base_ + "/schedule", R"({"every":1,"unit":"months"})").status, 200);
  auto done = Call("POST", base_ + "/schedule/done", "", {{"Timezone", "UTC"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(StoredUtc(thing_), "2099-02-28 10:00");
  // The answer is the reminder as its own route gives it.
  EXPECT_EQ(done.body, Get("/api/v1/things/notifications/" + std::to_string(thing_), {{"Timezone", "UTC"}}).body);
  ASSERT_EQ(Call("POST", base_ + "/schedule/done").status, 200);
  // Counted from the first date, two months after 31 January is 31 March. Counted from the
  // shortened 28 February it would be 28 March.
  EXPECT_EQ(StoredUtc(thing_), "2099-03-31 10:00");

  // Long overdue: the first date of the series after now.
  SetReminder(thing_, "now() - interval '10 days 2 hours'");
  // This PUT replaces the monthly rule, so the steps are now three days long.
  ASSERT_EQ(Call("PUT", base_ + "/schedule", R"({"every":3,"unit":"days"})").status, 200);
  ASSERT_EQ(Call("POST", base_ + "/schedule/done").status, 200);
  // From 10 days 2 hours ago, three steps (9 days) still end in the past and the fourth (12 days)
  // lands about 1 day 22 hours ahead. Whatever the start, the first date after now is at most one
  // step away.
  EXPECT_EQ(Sql("SELECT notification_date > now() AND notification_date <= now() + interval '3 days' FROM "
                "thing_notification"),
            "t");

  // Without a rule the reminder goes; with none left, 400 {} as the reminder routes answer.
  ASSERT_EQ(Call("DELETE", base_ + "/schedule").status, 200);
  auto removed = Call("POST", base_ + "/schedule/done");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "{}");
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_notification"), "0");
  auto none = Call("POST", base_ + "/schedule/done");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "{}");
  // A missing thing is told apart from a thing without a reminder: 404 here, 400 above.
  EXPECT_EQ(Call("POST", "/api/v1/things/" + std::to_string(thing_ + 99) + "/schedule/done").status, 404);
}

TEST_F(ScheduleApi, DetailDatesBecomeTheReminder) {
  const std::string remind = base_ + "/details/remind";
  EXPECT_EQ(Call("POST", remind + "?on=warranty_until").status, 400);  // no such date yet
  ASSERT_EQ(Call("PUT", base_ + "/details", R"({"warranty_until":"2027-03-01","lent_until":"2026-12-24"})").status, 200);

  auto added = Call("POST", remind + "?on=warranty_until", "", {{"Timezone", "Europe/Berlin"}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Parse(added).at("notification_date").as_string(), "2027-03-01 09:00:00");
  // The reminder is set for 09:00 on that day in the caller's zone. Berlin is one hour ahead of
  // UTC on 1 March, which gives 08:00.
  EXPECT_EQ(StoredUtc(thing_), "2027-03-01 08:00");

  auto changed = Call("POST", remind + "?on=lent_until", "", {{"Timezone", "UTC"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(StoredUtc(thing_), "2026-12-24 09:00");
  // The second date moved the existing reminder; a thing holds one at a time.
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_notification"), "1");

  // A day the zone skipped whole (Samoa crossed the date line): 09:00 read with the offset from
  // before the gap, as calendars read it, not the instant the clocks jumped.
  ASSERT_EQ(Call("PUT", base_ + "/details", R"({"warranty_until":"2011-12-30"})").status, 200);
  ASSERT_EQ(Call("POST", remind + "?on=warranty_until", "", {{"Timezone", "Pacific/Apia"}}).status, 200);
  // Before the gap Apia was ten hours behind UTC, so 09:00 becomes 19:00 UTC. The jump itself was
  // at 10:00 UTC.
  EXPECT_EQ(StoredUtc(thing_), "2011-12-30 19:00");

  EXPECT_EQ(Call("POST", remind + "?on=purchase_date").status, 400);
  EXPECT_EQ(Call("POST", remind).status, 400);
  EXPECT_EQ(Call("POST", "/api/v1/things/" + std::to_string(thing_ + 99) + "/details/remind?on=lent_until").status, 404);
}

TEST_F(ScheduleApi, UpcomingListsTheWindowSoonestFirstWithPlacePaths) {
  const int64_t later = seed_.Thing(flat_, "Smoke alarm");
  const int64_t past = seed_.Thing(kitchen_, "Milk");
  // The dates are set out of order and one is already past, so neither insertion order nor a
  // missing lower bound can pass for a correct list.
  SetReminder(thing_, "now() + interval '40 days'");
  SetReminder(later, "now() + interval '5 days'");
  SetReminder(past, "now() - interval '1 hour'");
  ASSERT_EQ(Call("PUT", base_ + "/schedule", R"({"every":6,"unit":"months"})").status, 200);

  auto soon = Get("/api/v1/reminders/upcoming");
  ASSERT_EQ(soon.status, 200) << soon.body;
  auto list = Parse(soon).at("reminders").as_array();
  // Without days the window takes in the reminder 5 days ahead and leaves out the one at 40 days.
  ASSERT_EQ(list.size(), 1u) << soon.body;
  EXPECT_EQ(list[0].at("thing_id").as_int64(), later);
  EXPECT_EQ(list[0].at("thing_title").as_string(), "Smoke alarm");
  EXPECT_EQ(list[0].at("place_path").as_array().size(), 1u);
  // Only thing_ was given a rule.
  EXPECT_TRUE(list[0].at("repeat").is_null());

  auto wide = Get("/api/v1/reminders/upcoming?days=60", {{"Timezone", "Asia/Tokyo"}});
  ASSERT_EQ(wide.status, 200);
  list = Parse(wide).at("reminders").as_array();
  // The wider window adds the later reminder, but the one from an hour ago stays out.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("thing_id").as_int64(), later);
  EXPECT_EQ(list[1].at("thing_id").as_int64(), thing_);
  EXPECT_EQ(list[1].at("place_id").as_int64(), kitchen_);
  EXPECT_EQ(boost::json::serialize(list[1].at("place_path")), R"(["Flat","Kitchen"])");
  EXPECT_EQ(boost::json::serialize(list[1].at("repeat")), R"({"every":6,"unit":"months"})");
  // The database converts the stored instant to Tokyo time itself, so the expected text does not
  // depend on the service's own conversion.
  EXPECT_EQ(list[1].at("notification_date").as_string(),
            Sql("SELECT to_char(notification_date AT TIME ZONE 'Asia/Tokyo', 'YYYY-MM-DD HH24:MI:SS') FROM "
                "thing_notification WHERE thing_id = " + std::to_string(thing_)));

  // An empty value is refused like a malformed one; it does not fall back to the default window.
  for (const std::string q : {"days=-1", "days=abc", "days=3661", "days="}) {
    EXPECT_EQ(Get("/api/v1/reminders/upcoming?" + q).status, 400) << q;
  }
}

}  // namespace
}  // namespace nookery::testing

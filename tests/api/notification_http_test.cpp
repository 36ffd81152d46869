// Reminder endpoints over HTTP: answers, the thing_notification rows, and the expired list read
// against the database's clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/api/tag_support.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {
namespace {

// Exercises the reminder endpoints and compares their answers with the rows behind them. SetUp
// seeds one place and one thing, and path_ addresses the reminder by the thing's id. Tests add
// reminders over HTTP with Add, or insert them with Sql when the date must depend on now(), then
// read them back through the API or StoredUtc. Expected dates are fixed texts where the test chose
// the instant, and to_char queries where the database did. Some queries have no WHERE and count on
// a single reminder row.
class NotificationApi : public InventoryApiTest {
 protected:
  void SetUp() override {
    InventoryApiTest::SetUp();
    // The place comes first because seeding the thing needs its id. No reminder is created here,
    // so a test starts with an empty thing_notification.
    place_ = seed_.Place("Bathroom");
    thing_ = seed_.Thing(place_, "Pills");
    path_ = "/api/v1/things/notifications/" + std::to_string(thing_);
  }
  HttpReply Add(int64_t thing, const std::string& date, const HeaderList& headers = {}) {
    // The date is pasted in without JSON escaping, so it must hold no quotes or backslashes.
    // Malformed dates still travel as valid JSON strings and reach the date parser.
    return Call("POST", "/api/v1/things/notifications",
                R"({"thing_id":)" + std::to_string(thing) + R"(,"notification_date":")" + date + "\"}", headers);
  }
  // The stored reminder date of a thing, in UTC, or empty.
  std::string StoredUtc(int64_t thing) const {
    return Sql("SELECT to_char(notification_date AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') FROM "
               "thing_notification WHERE thing_id = " + std::to_string(thing));
  }

  int64_t place_ = 0;
  int64_t thing_ = 0;
  std::string path_;
};

TEST_F(NotificationApi, AnOffsetDateIsKeptAsTheInstantAndReadInTheCallersZone) {
  // 10:00 at +03:00 is 07:00 UTC, and Moscow is at +03:00 on that date, so the answer repeats the
  // clock time sent while the row holds 07:00.
  auto added = Add(thing_, "2023-05-01T10:00:00+03:00", {{"Timezone", "Europe/Moscow"}});
  ASSERT_EQ(added.status, 200) << added.body;
  auto body = Parse(added);
  EXPECT_EQ(body.at("id").as_int64(), thing_);
  EXPECT_EQ(body.at("notification_date").as_string(), "2023-05-01 10:00:00");
  EXPECT_EQ(StoredUtc(thing_), "2023-05-01 07:00:00.000000");

  struct Case {
    HeaderList headers;
    std::string date;
  };
  // The stored 07:00 UTC is printed with the zone's offset on that day: New York in May is at
  // -04:00, giving 03:00, and Kolkata at +05:30, giving 12:30. The lower-case header name must
  // work as well, and a value that names no zone falls back to UTC instead of failing the request.
  std::vector<Case> cases = {
      {{{"Timezone", "UTC"}}, "2023-05-01 07:00:00"},
      {{}, "2023-05-01 07:00:00"},  // the repository's zone, UTC
      {{{"timezone", "America/New_York"}}, "2023-05-01 03:00:00"},
      {{{"Timezone", "Asia/Kolkata"}}, "2023-05-01 12:30:00"},
      {{{"Timezone", "../../etc/passwd"}}, "2023-05-01 07:00:00"},
  };
  for (const auto& c : cases) {
    auto reply = Get(path_, c.headers);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Parse(reply).at("notification_date").as_string(), c.date) << reply.body;
  }

  // Created and updated come from the database clock, printed in the same zone.
  std::string created =
      Sql("SELECT to_char(created_at AT TIME ZONE 'Europe/Moscow', 'YYYY-MM-DD HH24:MI:SS') FROM thing_notification");
  // The body came from the Moscow request, hence the same zone in the query. Both fields are
  // compared with created_at, so a new row must start with equal stamps, to the second.
  EXPECT_EQ(body.at("created_at").as_string(), created);
  EXPECT_EQ(body.at("updated_at").as_string(), created);
}

TEST_F(NotificationApi, DateForms) {
  struct Case {
    std::string date;
    bool accepted;
    std::string stored_utc;
  };
  // In the second row 10:00:00.25 at -02:30 becomes 12:30:00.25 UTC, and the query prints the
  // fraction with six digits. The rejected rows each miss one thing: the T and zone, the zone
  // alone, a real month, or any date at all.
  std::vector<Case> cases = {
      {"2023-05-01T10:00:00Z", true, "2023-05-01 10:00:00.000000"},
      {"2023-05-01T10:00:00.25-02:30", true, "2023-05-01 12:30:00.250000"},
      {"2023-05-01 10:00:00", false, ""},  // the response form
      {"2023-05-01T10:00:00", false, ""},  // no zone
      {"2023-13-01T10:00:00Z", false, ""},
      {"tomorrow", false, ""},
  };
  for (const auto& c : cases) {
    // A thing holds one reminder, so a row left by the previous case would turn this add into a
    // 400 for the wrong reason.
    Sql("DELETE FROM thing_notification");
    auto reply = Add(thing_, c.date);
    if (c.accepted) {
      EXPECT_EQ(reply.status, 200) << c.date << ": " << reply.body;
      EXPECT_EQ(StoredUtc(thing_), c.stored_utc) << c.date;
    } else {
      // In the next check rfind starts at 0 and so can match only at the front of the body: the
      // opening of the message is fixed, its ending is not.
      EXPECT_EQ(reply.status, 400) << c.date;
      // The date parser's own message, naming the text it could not read.
      EXPECT_EQ(reply.body.rfind(R"({"error":"parsing time \")" + c.date, 0), 0u) << reply.body;
      EXPECT_EQ(StoredUtc(thing_), "") << c.date;
    }
  }
}

// Every date the parser takes must be one the database stores and the service reads back: at the
// edges of offsets and years a date is either stored (and listed) or refused with the parser's
// message, never a 500.
TEST_F(NotificationApi, EdgeDatesAreStoredOrRefusedNeverAServerError) {
  struct Case {
    std::string date;
    std::string stored_utc;  // empty: refused
    std::string what;        // the parser's words for a refused date
  };
  // Offsets are accepted up to 15:59 either way, so 10:00+15:59 is stored as 18:01 UTC on the day
  // before. The year must lie in 1 to 9999 both as written and in UTC: 0000-12-31T23:00:00-02:00
  // falls in year 1 in UTC and is still refused, while 9999-12-31T23:59:59-00:01 is refused
  // because one minute more reaches year 10000.
  const std::vector<Case> cases = {
      {"2023-05-01T10:00:00+15:59", "2023-04-30 18:01:00.000000", ""},
      {"2023-05-01T10:00:00-15:59", "2023-05-02 01:59:00.000000", ""},
      {"2023-05-01T10:00:00+16:00", "", "time zone offset out of range"},
      {"2023-05-01T10:00:00-16:00", "", "time zone offset out of range"},
      {"2023-05-01T10:00:00+23:59", "", "time zone offset out of range"},
      {"0000-01-01T00:00:00Z", "", "year out of range"},
      {"0000-12-31T23:00:00-02:00", "", "year out of range"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00.000000", ""},
      {"0001-01-01T00:00:00-01:00", "0001-01-01 01:00:00.000000", ""},
      {"0001-01-01T00:00:00+01:00", "", "year out of range"},  // 1 BC in UTC
      {"9999-12-31T23:59:59.999999Z", "9999-12-31 23:59:59.999999", ""},
      {"9999-12-31T23:59:59+15:59", "9999-12-31 08:00:59.000000", ""},
      {"9999-12-31T23:59:59-00:01", "", "year out of range"},  // year 10000 in UTC
      {"2016-12-31T23:59:60Z", "", "second out of range"},     // a leap second
      {"2023-05-01T24:00:00Z", "", "hour out of range"},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM thing_notification");
    // Kiritimati is 14 hours ahead of UTC, so 9999-12-31T23:59:59.999999Z already lies in year
    // 10000 there. The add must still answer 200 when its reply has to print such a date.
    auto added = Add(thing_, c.date, {{"Timezone", "Pacific/Kiritimati"}});
    if (c.stored_utc.empty()) {
      EXPECT_EQ(added.status, 400) << c.date << ": " << added.body;
      // The whole body is compared here, so the parser's reason is fixed too, not just the fact of
      // a refusal.
      EXPECT_EQ(added.body, R"({"error":"parsing time \")" + c.date + R"(\": )" + c.what + R"("})") << c.date;
      EXPECT_EQ(StoredUtc(thing_), "") << c.date;
      // A change to such a date is refused the same way and keeps the reminder as it was.
      ASSERT_EQ(Add(thing_, "2023-05-01T10:00:00Z").status, 200);
      // The add just before gives the PUT a row to find; without it the answer would be the 400
      // for a missing reminder, and the date would never be read.
      auto put = Call("PUT", path_, R"({"notification_date":")" + c.date + "\"}");
      EXPECT_EQ(put.status, 400) << c.date << ": " << put.body;
      EXPECT_EQ(StoredUtc(thing_), "2023-05-01 10:00:00.000000") << c.date;
      // Skips the read-back below, which is meant for dates that were stored.
      continue;
    }
    ASSERT_EQ(added.status, 200) << c.date << ": " << added.body;
    EXPECT_EQ(StoredUtc(thing_), c.stored_utc) << c.date;
    // Stored rows read back, one by one and in the list, in a far-east and a far-west zone.
    for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
      EXPECT_EQ(Get(path_, {{"Timezone", zone}}).status, 200) << c.date << " in " << zone;
      EXPECT_EQ(Get("/api/v1/things/notifications/expired", {{"Timezone", zone}}).status, 200) << c.date << " in " << zone;
    }
    // Writes the same date over the row already there, so the update path must take whatever the
    // add path took.
    auto put = Call("PUT", path_, R"({"notification_date":")" + c.date + "\"}");
    EXPECT_EQ(put.status, 200) << c.date << ": " << put.body;
  }
}

TEST_F(NotificationApi, AddRefusals) {
  // Gives the first case a reminder to collide with, and gives the final checks a row that the
  // refused requests must leave alone.
  ASSERT_EQ(Add(thing_, "2023-05-01T10:00:00Z").status, 200);
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  // A thing_id of 0 counts as absent, so it gets the required-field answer and not the {} of an
  // unknown thing. When both fields are missing, one answer lists both, ThingID first.
  std::vector<Case> cases = {
      {"second reminder", R"({"thing_id":)" + std::to_string(thing_) + R"(,"notification_date":"2030-01-01T00:00:00Z"})",
       "{}"},
      {"no such thing", R"({"thing_id":987654,"notification_date":"2030-01-01T00:00:00Z"})", "{}"},
      {"thing 0", R"({"thing_id":0,"notification_date":"2030-01-01T00:00:00Z"})",
       R"([{"field":"AddThingNotificationRequest.ThingID","tag":"required","value":""}])"},
      {"no date", R"({"thing_id":5})",
       R"([{"field":"AddThingNotificationRequest.NotificationDate","tag":"required","value":""}])"},
      {"nothing", "{}",
       R"([{"field":"AddThingNotificationRequest.ThingID","tag":"required","value":""},)"
       R"({"field":"AddThingNotificationRequest.NotificationDate","tag":"required","value":""}])"},
      {"empty body", "", R"({"error":"unexpected end of JSON input"})"},
  };
  for (const auto& c : cases) {
    auto reply = Call("POST", "/api/v1/things/notifications", c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
  // The date x is unreadable as well, but the type error is the one reported: decoding the body
  // comes before parsing the date.
  auto wrong_type = Call("POST", "/api/v1/things/notifications", R"({"thing_id":"7","notification_date":"x"})");
  EXPECT_EQ(wrong_type.status, 400);
  EXPECT_NE(wrong_type.body.find("cannot unmarshal"), std::string::npos) << wrong_type.body;

  // One row with its first date shows that the second add neither inserted a row nor overwrote the
  // old one with 2030.
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing_notification"), 1);
  EXPECT_EQ(StoredUtc(thing_), "2023-05-01 10:00:00.000000");
}

TEST_F(NotificationApi, OnlyUniqueAndForeignKeyViolationsAreAnsweredAs400) {
  // Any other constraint the database enforces is a storage failure.
  Sql("ALTER TABLE thing_notification ADD CONSTRAINT not_ancient CHECK (notification_date > '2000-01-01')");
  // The date is readable and the thing exists without a reminder, so the CHECK added above is the
  // one rule left to refuse the row.
  auto reply = Add(thing_, "1999-01-01T00:00:00Z");
  EXPECT_EQ(reply.status, 500);
  // The constraint's name in the body shows that the database's own error text is passed on.
  EXPECT_NE(reply.body.find("not_ancient"), std::string::npos) << reply.body;
}

TEST_F(NotificationApi, GetUpdateAndDeleteOfAMissingReminder) {
  auto get = Get(path_);
  // Reading a missing reminder is a 404, while changing or deleting it, below, is a 400; the body
  // is {} in all three cases.
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(get.body, "{}");
  // The reminder is looked up before the date is read.
  for (std::string date : {"2030-01-01T00:00:00Z", "not a date"}) {
    auto put = Call("PUT", path_, R"({"notification_date":")" + date + "\"}");
    EXPECT_EQ(put.status, 400) << date;
    // Were the date parsed first, the second round would get a parsing error here instead of {}.
    EXPECT_EQ(put.body, "{}") << date;
  }
  auto del = Call("DELETE", path_);
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(del.body, "{}");
  EXPECT_EQ(Get("/api/v1/things/notifications/987654").status, 404);
  // Shows that a PUT on a missing reminder does not create one.
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing_notification"), 0);
}

TEST_F(NotificationApi, UpdateChangesTheDateKeepsCreatedAtAndRenewsUpdatedAt) {
  ASSERT_EQ(Add(thing_, "2023-05-01T10:00:00Z").status, 200);
  // Backdates both stamps, so a renewed updated_at and an untouched created_at can be told apart
  // from values set moments ago.
  Sql("UPDATE thing_notification SET created_at = '2021-06-01 12:00:00+00', updated_at = '2021-06-01 12:00:00+00'");

  // 23:30 on the leap day at -01:00 is 00:30 UTC on March 1. The reply then needs two offsets for
  // Berlin, +01:00 for the March date and +02:00 for the June creation, so the offset must be
  // chosen for each date, not once for the request.
  auto reply = Call("PUT", path_, R"({"notification_date":"2024-02-29T23:30:00-01:00"})", {{"Timezone", "Europe/Berlin"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = Parse(reply);
  EXPECT_EQ(body.at("id").as_int64(), thing_);
  EXPECT_EQ(body.at("notification_date").as_string(), "2024-03-01 01:30:00");  // 00:30 UTC, CET
  EXPECT_EQ(body.at("created_at").as_string(), "2021-06-01 14:00:00");         // CEST
  EXPECT_EQ(body.at("updated_at").as_string(),
            Sql("SELECT to_char(updated_at AT TIME ZONE 'Europe/Berlin', 'YYYY-MM-DD HH24:MI:SS') FROM thing_notification"));
  EXPECT_EQ(StoredUtc(thing_), "2024-03-01 00:30:00.000000");
  // The check on the reply only proves that it matches the row. This one proves that the row moved
  // away from 2021, with an hour's allowance for a slow run.
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing_notification WHERE updated_at > now() - interval '1 hour'"), 1);

  // Refused changes leave the row as it was.
  auto bad_date = Call("PUT", path_, R"({"notification_date":"2024-02-30T00:00:00Z"})");
  // February 30 has the right form but does not exist even in a leap year, so it gets the parser's
  // message.
  EXPECT_EQ(bad_date.status, 400);
  EXPECT_EQ(bad_date.body.rfind(R"({"error":"parsing time)", 0), 0u) << bad_date.body;
  auto no_date = Call("PUT", path_, "{}");
  EXPECT_EQ(no_date.status, 400);
  EXPECT_EQ(no_date.body, R"([{"field":"UpdateThingNotificationRequest.NotificationDate","tag":"required","value":""}])");
  EXPECT_EQ(StoredUtc(thing_), "2024-03-01 00:30:00.000000");
}

TEST_F(NotificationApi, DeleteRemovesOnlyTheReminder) {
  ASSERT_EQ(Add(thing_, "2023-05-01T10:00:00Z").status, 200);
  auto reply = Call("DELETE", path_);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing_notification"), 0);
  // Guards against a delete that reaches through to the thing itself.
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing WHERE id = " + std::to_string(thing_)), 1);
  EXPECT_EQ(Get(path_).status, 404);
}

TEST_F(NotificationApi, ExpiredListFollowsTheDatabaseClock) {
  // With nothing due the list is an empty array, not null.
  EXPECT_EQ(Get("/api/v1/things/notifications/expired").body, R"({"notifications":[]})");

  int64_t garage = seed_.Place("Garage");
  int64_t tyres = seed_.Thing(garage, "Winter tyres");
  int64_t soon = seed_.Thing(garage, "Battery");
  int64_t later = seed_.Thing(garage, "Oil");
  // The second argument is pasted in as an SQL expression, so a fixed date brings its own quotes.
  // now() is evaluated by the database, which keeps the test machine's clock out of the result.
  auto at = [&](int64_t thing, const std::string& when) {
    Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing) + ", " +
        when + ")");
  };
  at(thing_, "now() - interval '1 minute'");
  at(tyres, "'2022-10-01 08:00:00+00'");
  at(soon, "now() + interval '1 second'");
  at(later, "now() + interval '1 minute'");

  // A machine too slow to read the list before "soon" is due moves it further ahead and reads again.
  const std::string soon_date =
      "SELECT notification_date FROM thing_notification WHERE thing_id = " + std::to_string(soon);
  // Tells whether a reminder for the given thing is in the list.
  auto lists = [&](int64_t thing, const boost::json::array& list) {
    return std::ranges::any_of(list, [&](const auto& n) { return n.at("thing_id").as_int64() == thing; });
  };
  HttpReply reply;
  boost::json::array list;
  // Each time "soon" is already listed it is pushed ahead by 2, 4, 8, 16 and then 32 seconds. The
  // sixth read ends the loop whatever it finds, so a hopelessly slow machine fails the size check
  // below instead of looping forever.
  for (int ahead = 2;; ahead *= 2) {
    reply = Get("/api/v1/things/notifications/expired", {{"Timezone", "Europe/Moscow"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    list = Parse(reply).at("notifications").as_array();
    if (!lists(soon, list) || ahead > 32) break;
    Sql("UPDATE thing_notification SET notification_date = now() + interval '" + std::to_string(ahead) +
        " seconds' WHERE thing_id = " + std::to_string(soon));
  }
  // Pills and tyres are overdue; "soon" and "later" must both be absent.
  ASSERT_EQ(list.size(), 2u) << reply.body;
  // Latest date first.
  EXPECT_EQ(list[0].at("thing_id").as_int64(), thing_);
  EXPECT_EQ(list[0].at("place_id").as_int64(), place_);
  EXPECT_EQ(list[0].at("thing_title").as_string(), "Pills");
  EXPECT_EQ(list[0].at("place_title").as_string(), "Bathroom");
  EXPECT_EQ(list[1].at("thing_id").as_int64(), tyres);
  EXPECT_EQ(list[1].at("place_title").as_string(), "Garage");
  // Stored as 08:00 UTC and printed in Moscow time, three hours ahead.
  EXPECT_EQ(list[1].at("notification_date").as_string(), "2022-10-01 11:00:00");
  EXPECT_EQ(list[1].at("created_at").as_string(),
            Sql("SELECT to_char(created_at AT TIME ZONE 'Europe/Moscow', 'YYYY-MM-DD HH24:MI:SS') FROM "
                "thing_notification WHERE thing_id = " + std::to_string(tyres)));

  // A reminder enters the list by time passing alone, and a moved thing shows its new place.
  PgCluster::Shared().AwaitDatabaseTime(service_.dbname(), soon_date);
  // Changes the link between thing and place and leaves the reminder alone, so the list has to
  // look the place up when it is read.
  Sql("UPDATE place_thing SET place_id = " + std::to_string(place_) + " WHERE thing_id = " + std::to_string(tyres));
  auto after = Parse(Get("/api/v1/things/notifications/expired")).at("notifications").as_array();
  ASSERT_EQ(after.size(), 3u);
  // Having fallen due last, "soon" has the latest date and leads the list; the tyres from 2022
  // stay at the end, now in the Bathroom.
  EXPECT_EQ(after[0].at("thing_id").as_int64(), soon);
  EXPECT_EQ(after[2].at("place_title").as_string(), "Bathroom");
}

TEST_F(NotificationApi, AReminderOfAThingWithoutPlaceStillListsWithTheOthers) {
  int64_t loose = seed_.Thing(place_, "Keys");
  // Cuts the link to the place but keeps the thing. A listing that required a place would drop
  // this reminder and return one entry instead of two.
  Sql("DELETE FROM place_thing WHERE thing_id = " + std::to_string(loose));
  Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing_) +
      ", now() - interval '2 minutes'), (" + std::to_string(loose) + ", now() - interval '1 minute')");

  auto reply = Get("/api/v1/things/notifications/expired");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto list = Parse(reply).at("notifications").as_array();
  ASSERT_EQ(list.size(), 2u) << reply.body;
  EXPECT_EQ(list[0].at("thing_id").as_int64(), loose);
  EXPECT_EQ(list[0].at("thing_title").as_string(), "Keys");
  // A missing place is answered as id 0 and an empty title, not as null. The entry comes first
  // because it is one minute overdue against two for the other.
  EXPECT_EQ(list[0].at("place_id").as_int64(), 0);
  EXPECT_EQ(list[0].at("place_title").as_string(), "");
  EXPECT_EQ(list[1].at("place_title").as_string(), "Bathroom");
}

TEST_F(NotificationApi, StorageFailuresAre500WithTheDatabaseText) {
  // With the table renamed, queries against the old name fail in the database. The single read
  // must then answer 500, not the 404 it gives for a missing reminder.
  Sql("ALTER TABLE thing_notification RENAME TO thing_notification_gone");
  for (const auto& reply : {Get("/api/v1/things/notifications/expired"), Get(path_)}) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("thing_notification"), std::string::npos) << reply.body;
  }
}

}  // namespace
}  // namespace nookery::testing

// Client mistakes are answered as such: an unknown id, a reference to a place, parent or thing that
// does not exist, a taken or unusable user name, a body that would erase a record. Each gets its
// 4xx with a sentence (or the text it always had), changes nothing, and is neither logged nor
// mailed as an internal error, while a real storage failure still is.

#include <boost/json/parse.hpp>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/api/auth_api_fixture.hpp"
#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Sends requests that a client got wrong to the running service and checks status and body of each
// answer, then checks what the whole batch left behind. SetUp creates two users, a place, a thing,
// a tag and details, so the requests have real rows to collide with. Each test takes the text of
// Tables(), starts capturing stderr, sends its cases, and asks AlertsHandedOver() before it reads
// the capture. Unchanged tables, an empty log and zero alerts together show that nothing was
// stored or reported.
class ClientMistakeTest : public ApiTest {
 protected:
  // web_dir_ gets its value here, and both FilesOnDisk() and TearDown() work on it.
  void Configure(services::env::EnvSettings& settings) override {
    // Alerts go to a port nobody listens on: each one is counted as sent (and failed) at once.
    settings.smtp_host = "127.0.0.1";
    settings.smtp_port = "1";
    settings.smtp_user = "alerts@example.com";
    settings.smtp_password = "mail password";
    // With this address left empty, a 500 would reach no mail server, and a count of zero alerts
    // would say nothing about client mistakes.
    settings.errors_email = "ops@example.com";
    // Uploads write their files before the rows that the database then refuses.
    web_dir_ = std::filesystem::path(::testing::TempDir()) / ("nookery-mistakes-" + RandomText(4));
    // The "files" folder has to exist before the first upload: the directory iterator in
    // FilesOnDisk() throws on a missing directory.
    std::filesystem::create_directories(web_dir_ / "files");
    settings.web_dir = web_dir_.string();
  }

  void TearDown() override {
    ApiTest::TearDown();
    std::filesystem::remove_all(web_dir_);
  }

  // Counts every entry directly inside "files", hidden and temporary names included, so a
  // half-written upload would show as well.
  size_t FilesOnDisk() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(web_dir_ / "files"),
                                             std::filesystem::directory_iterator()));
  }

  // alice sends the requests and bob only holds the taken name. The order follows the ids: the
  // thing needs the place's id, and the tag link needs both the tag's and the thing's. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    ApiTest::SetUp();
    AddUser("alice", "alice's password");
    AddUser("bob", "bob's password");
    token_ = Login("alice", "alice's password");
    ASSERT_FALSE(token_.empty());
    place_ = std::to_string(IdOf(Post("/api/v1/places", R"({"title":"Shelf"})", token_)));
    thing_ = std::to_string(IdOf(Post("/api/v1/things", R"({"place_id":)" + place_ + R"(,"title":"Drill"})", token_)));
    tag_ = std::to_string(IdOf(Post("/api/v1/tags", R"({"title":"red","style":"r"})", token_)));
    // This first link is what makes the later "attached a second time" case a duplicate.
    ASSERT_EQ(Post("/api/v1/tags/" + tag_ + "/thing/" + thing_, "", token_).status, 200);
    // Gives the two null cases something to erase; the row appears in Tables() as "3:keep".
    ASSERT_EQ(Put("/api/v1/things/" + thing_ + "/details", R"({"quantity":3,"notes":"keep"})", token_).status, 200);
  }

  // A wrong status is only recorded, because ASSERT cannot be used in a function that returns a
  // value. A body without an integer "id" then makes the parsing throw, which also fails the test.
  static int64_t IdOf(const nookery::testing::HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return boost::json::parse(reply.body).at("id").as_int64();
  }

  // Everything a mistake could have changed, in one text.
  std::string Tables() const {
    // In SQL, joining NULL with || gives NULL, and string_agg over no rows is NULL. Each
    // aggregated table therefore needs a row from SetUp, or the whole text would be lost; coalesce
    // does the same job for an absent parent or notes. updated_at reveals a write that stored
    // equal values, and the password column a rename that was refused but still changed the
    // password.
    return Sql("SELECT (SELECT string_agg(id || ':' || coalesce(parent_id::text, '-') || ':' || title || ':' || "
               "updated_at, ',' ORDER BY id) FROM place) || '|' || "
               "(SELECT string_agg(id || ':' || title || ':' || updated_at, ',' ORDER BY id) FROM thing) || '|' || "
               "(SELECT string_agg(thing_id || ':' || place_id, ',') FROM place_thing) || '|' || "
               "(SELECT string_agg(id || ':' || title || ':' || style, ',' ORDER BY id) FROM tag) || '|' || "
               "(SELECT count(*) FROM thing_tag) || '|' || "
               "(SELECT string_agg(username || ':' || password, ',' ORDER BY id) FROM \"user\") || '|' || "
               "(SELECT count(*) FROM place_image) || '|' || (SELECT count(*) FROM thing_image) || '|' || "
               "(SELECT string_agg(quantity || ':' || coalesce(notes, '-'), ',') FROM thing_details)");
  }

  // Waits for the background sender first, since counting earlier could miss an alert still in
  // progress. Adding the three counters finds an alert whether it was sent, held back or dropped.
  size_t AlertsHandedOver() const {
    EXPECT_TRUE(app_->Alerts().WaitIdle());
    const auto counts = app_->Alerts().counts();
    return counts.sent + counts.held_back + counts.dropped;
  }

  std::filesystem::path web_dir_;
  std::string token_, place_, thing_, tag_;
};

// The cases share one database with no reset between them, so each relies on the earlier ones
// having changed nothing.
TEST_F(ClientMistakeTest, AreAnsweredAsTheClientsAndNeitherLoggedNorMailed) {
  const std::string missing = "987654";
  const std::string no_rows = R"({"error":"sql: no rows in result set"})";
  const std::string no_place = R"({"error":"The place 987654 does not exist."})";
  const std::string no_parent = R"({"error":"The parent place 987654 does not exist."})";
  const std::string taken = R"({"error":"A user named \"bob\" already exists."})";
  const std::string control = R"({"error":"A user name cannot contain control characters."})";
  struct Case {
    const char* what;
    std::string method, target, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"change of an unknown place", "PUT", "/api/v1/places/" + missing, R"({"title":"x"})", 404, no_rows},
      {"change of an unknown place with a parent", "PUT", "/api/v1/places/" + missing,
       R"({"title":"x","parent_id":)" + place_ + "}", 404, no_rows},
      {"change of an unknown place with an unknown parent", "PUT", "/api/v1/places/" + missing,
       R"({"title":"x","parent_id":)" + missing + "}", 404, no_rows},
      {"change of an unknown tag", "PUT", "/api/v1/tags/" + missing, R"({"title":"x","style":"y"})", 404, no_rows},
      {"new place under an unknown parent", "POST", "/api/v1/places", R"({"title":"x","parent_id":)" + missing + "}",
       400, no_parent},
      {"new place under parent 0", "POST", "/api/v1/places", R"({"title":"x","parent_id":0})", 400,
       R"({"error":"The parent place 0 does not exist."})"},
      {"place moved under an unknown parent", "PUT", "/api/v1/places/" + place_,
       R"({"title":"Shelf","parent_id":)" + missing + "}", 400, no_parent},
      {"new thing in an unknown place", "POST", "/api/v1/things", R"({"place_id":)" + missing + R"(,"title":"x"})",
       400, no_place},
      {"thing moved to an unknown place", "PUT", "/api/v1/things/" + thing_,
       R"({"place_id":)" + missing + R"(,"title":"Drill"})", 400, no_place},
      {"tag attached a second time", "POST", "/api/v1/tags/" + tag_ + "/thing/" + thing_, "", 409,
       R"({"error":"The thing already carries this tag."})"},
      {"new user with a taken name", "POST", "/api/v1/users", R"({"username":"bob","password":"x"})", 409, taken},
      {"new user with a name taken once trimmed", "POST", "/api/v1/users", R"({"username":" bob\t","password":"x"})",
       409, taken},
      {"rename to a taken name", "PUT", "/api/v1/users", R"({"username":"bob"})", 409, taken},
      {"rename and new password, the name taken", "PUT", "/api/v1/users", R"({"username":"bob","password":"new"})",
       409, taken},
      {"new user with a blank password", "POST", "/api/v1/users", R"({"username":"carol","password":"   "})", 400,
       R"([{"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"new user with a blank name", "POST", "/api/v1/users", R"({"username":" \t\u00a0","password":"x"})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""}])"},
      {"new user with both blank", "POST", "/api/v1/users", R"({"username":" ","password":"\n"})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""},)"
       R"({"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"new user with a control character", "POST", "/api/v1/users", R"({"username":"ca\u0007rol","password":"x"})",
       400, control},
      {"new user with a line break inside", "POST", "/api/v1/users", R"({"username":"ca\nrol","password":"x"})", 400,
       control},
      {"new user with DEL", "POST", "/api/v1/users", R"({"username":"carol\u007f!","password":"x"})", 400, control},
      {"new user with a C1 control", "POST", "/api/v1/users", R"({"username":"ca\u009brol","password":"x"})", 400,
       control},
      {"new user with a name too long", "POST", "/api/v1/users",
       R"({"username":")" + std::string(65, 'c') + R"(","password":"x"})", 400,
       R"({"error":"A user name can be at most 64 characters long."})"},
      {"rename with a control character", "PUT", "/api/v1/users", R"({"username":"ali\u0000ce"})", 400,
       R"x({"error":"the field \"username\" must not contain a NUL character (\\u0000)"})x"},
      {"rename with an escape character", "PUT", "/api/v1/users", R"({"username":"ali\u001bce"})", 400, control},
      {"details erased by null", "PUT", "/api/v1/things/" + thing_ + "/details", "null", 400,
       R"({"error":"The details must be a JSON object: null would erase them all."})"},
      {"details erased by null among blanks", "PUT", "/api/v1/things/" + thing_ + "/details", " \n null ", 400,
       R"({"error":"The details must be a JSON object: null would erase them all."})"},
  };

  const std::string before = Tables();
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Call(c.method, c.target, c.body, token_);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body, c.answer);
  }
  // Asked before the capture ends, so that output from the background sender would still land in
  // the log.
  const size_t alerts = AlertsHandedOver();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");
  EXPECT_EQ(alerts, 0u);
  EXPECT_EQ(Tables(), before);

  // The same watch sees a real storage failure: it is logged and handed to the mailer.
  Sql("DROP TABLE thing_tag; DROP TABLE tag");
  ::testing::internal::CaptureStderr();
  // Has to stay last: Tables() reads the two tables just dropped.
  EXPECT_EQ(Get("/api/v1/tags", token_).status, 500);
  // The cases above left the count at 0, so the 1 comes from this request alone.
  EXPECT_EQ(AlertsHandedOver(), 1u);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

// Uploads for an owner that does not exist leave neither rows nor files, and name the owner.
TEST_F(ClientMistakeTest, UploadsForAMissingOwner) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string answer;
  };
  // For thing_id -1 the expected answer names place 0, as if no thing had been given.
  const std::vector<Case> cases = {
      {"place", {{"place_id", "987654"}}, R"({"error":"The place 987654 does not exist."})"},
      {"thing", {{"thing_id", "987654"}}, R"({"error":"The thing 987654 does not exist."})"},
      {"place 0 by a negative thing", {{"thing_id", "-1"}}, R"({"error":"The place 0 does not exist."})"},
  };
  const std::string before = Tables();
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two files per form, so a cleanup that stops after the first is noticed. The content type
    // must come from the same form, as it names the boundary that separates the parts.
    const MultipartBody form = BuildMultipart(c.fields, {{"files", "a.bin", "bytes"}, {"files", "b.bin", "more"}});
    auto reply = Call("POST", "/api/v1/images", form.body, token_, form.content_type);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.body, c.answer);
  }
  const size_t alerts = AlertsHandedOver();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(alerts, 0u);
  EXPECT_EQ(Tables(), before);
  // Three refused forms carried six files in all, and none may remain.
  EXPECT_EQ(FilesOnDisk(), 0u);
}

}  // namespace
}  // namespace nookery::api::testing

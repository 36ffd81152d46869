// Adding users and changing one's own account over HTTP, checked in the table as well.

#include <string>
#include <thread>
#include <vector>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Drives the users endpoints with a logged-in alice and compares each answer with the rows in the
// database. SetUp creates her through the fixture and keeps her plain password, id and token,
// which the tests use as the caller's identity. Row and Hash take snapshots by id, so they still
// find her after a rename. A test that changes her name or password, or deletes her, makes token_
// stale; from then on it serves to show refusals, and a new login is needed to go on.
class UserHttpTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    password_ = RandomText();
    id_ = AddUser("alice", password_);
    token_ = Login("alice", password_);
    ASSERT_FALSE(token_.empty());
  }

  // name|hash|updated_at of alice's row, to see whether anything changed.
  std::string Row() const {
    // The timestamp is part of the snapshot, so a write that stored the same name and hash but
    // moved updated_at would show too.
    return Sql("SELECT username || '|' || password || '|' || updated_at FROM \"user\" WHERE id = " +
               std::to_string(id_));
  }
  std::string Hash() const { return Sql("SELECT password FROM \"user\" WHERE id = " + std::to_string(id_)); }
  // bcrypt salts its hashes, so a password cannot be checked by hashing it again and comparing
  // strings; the service's own check reads the salt from the stored hash.
  bool Checks(std::string_view password, std::string_view hash) const {
    return container().GetAuthService().IsCorrectPassword(password, hash);
  }

  std::string password_;
  int64_t id_ = 0;
  std::string token_;
};

// The body mixes JSON escapes (tab, newline) with raw UTF-8 bytes for the two wider spaces. The
// literal is split before bob because b is a hex digit and would be taken into the escape before
// it.
TEST_F(UserHttpTest, AddTrimsNameAndPasswordAndTheUserLogsIn) {
  const std::string password = RandomText();
  // Blank, tab, no-break space and ideographic space around both.
  auto reply = Post("/api/v1/users",
                    "{\"username\":\" \\t\xC2\xA0" "bob\xE3\x80\x80 \",\"password\":\" " + password + "\\n\"}", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'bob'"), "1");
  std::string hash = Sql("SELECT password FROM \"user\" WHERE username = 'bob'");
  EXPECT_TRUE(hash.starts_with("$2a$10$")) << "stored value is no bcrypt hash";
  EXPECT_EQ(hash.find(password), std::string::npos);

  EXPECT_FALSE(Login("bob", password).empty());
  // Trimming happens when the password is stored, not at login: the same password with a blank in
  // front does not match.
  EXPECT_TRUE(Login("bob", " " + password).empty());
}

// An account nobody could ever log in to (login refuses an empty password) is not made.
TEST_F(UserHttpTest, AddWithBlankPasswordIsRefusedAsPutRefusesIt) {
  auto reply = Post("/api/v1/users", R"({"username":"carol","password":"   "})", token_);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"([{"field":"AddUserRequest.Password","tag":"required","value":""}])");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'carol'"), "0");
}

TEST_F(UserHttpTest, AddRefusals) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string answer;
  };
  // A missing, null or empty field gives the same "required" entry, and two bad fields are listed
  // together, name first. The name is trimmed before it is compared with existing ones, so "
  // alice" conflicts with alice and the answer quotes the trimmed form.
  const std::vector<Case> cases = {
      {"empty name", R"({"username":"","password":"x"})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""}])"},
      {"nothing", R"({})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""},)"
       R"({"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"null password", R"({"username":"dave","password":null})", 400,
       R"([{"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"empty body", "", 400, R"({"error":"unexpected end of JSON input"})"},
      {"taken name", R"({"username":"alice","password":"other"})", 409,
       R"({"error":"A user named \"alice\" already exists."})"},
      {"taken name once trimmed", R"({"username":" alice","password":"other"})", 409,
       R"({"error":"A user named \"alice\" already exists."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The content type is set explicitly, so the empty body also counts as JSON and gets the
    // parser's error, not the Unprocessable Entity that text/plain gets below.
    auto reply = Send(port(), "POST", "/api/v1/users", c.body,
                      {{"Content-Type", "application/json"}, {"Authorization", Bearer(token_)}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // Only alice from SetUp is left, so no refused body added a row.
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\""), "1");

  auto plain = Call("POST", "/api/v1/users", R"({"username":"erin","password":"x"})", token_, "text/plain");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, R"({"error":"Unprocessable Entity"})");
  auto anonymous = Post("/api/v1/users", R"({"username":"erin","password":"x"})");
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\""), "1");
}

TEST_F(UserHttpTest, UpdateWithNothingToChangeIsRefusedAndChangesNothing) {
  const std::string before = Row();
  // Null fields, a name that is blank once trimmed, unknown keys and a bare null all count as
  // nothing to change. The answer is an empty object here, not the field list that adding a user
  // returns.
  for (std::string body : {R"({})", R"({"username":null,"password":null})", R"({"username":" \t "})",
                           R"({"username":"","other":"x"})", R"(null)"}) {
    SCOPED_TRACE(body);
    auto reply = Put("/api/v1/users", body, token_);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{}");
  }
  EXPECT_EQ(Row(), before);

  auto plain = Call("PUT", "/api/v1/users", R"({"username":"x"})", token_, "text/plain");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, R"({"error":"Unprocessable Entity"})");
  auto wrong_type = Put("/api/v1/users", R"({"username":5})", token_);
  EXPECT_EQ(wrong_type.status, 400);
  // Only the start of the message is compared; the rest is left open.
  EXPECT_TRUE(wrong_type.body.starts_with(R"({"error":"json: cannot unmarshal number)")) << wrong_type.body;
  EXPECT_EQ(Row(), before);
}

TEST_F(UserHttpTest, UpdateOnlyThePasswordKeepsTheName) {
  const std::string old_hash = Hash();
  const std::string updated_before = Sql("SELECT updated_at FROM \"user\" WHERE id = " + std::to_string(id_));
  const std::string password = RandomText();
  // The two blanks in front are not part of the new password: the check below passes with the bare
  // one.
  auto reply = Put("/api/v1/users", "{\"password\":\"  " + password + "\"}", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(Sql("SELECT username FROM \"user\" WHERE id = " + std::to_string(id_)), "alice");
  const std::string hash = Hash();
  EXPECT_NE(hash, old_hash);
  EXPECT_TRUE(Checks(password, hash));
  // PostgreSQL compares the two as timestamps, not as text, and answers t for true.
  EXPECT_EQ(Sql("SELECT updated_at > '" + updated_before + "' FROM \"user\" WHERE id = " + std::to_string(id_)), "t");
  EXPECT_TRUE(Login("alice", password_).empty());
  EXPECT_FALSE(Login("alice", password).empty());
}

TEST_F(UserHttpTest, UpdateWithABlankPasswordIsRefusedAndTheOldOneStillWorks) {
  const std::string before = Row();
  // Unlike a blank name, which counts as absent, a blank password is an error of its own. The last
  // body also carries a valid new name; the unchanged row shows that the rename is not carried out
  // on its own.
  for (std::string body : {R"({"password":""})", R"({"password":" \u00a0 \t"})",
                           R"({"username":"alicia","password":"   "})"}) {
    SCOPED_TRACE(body);
    auto reply = Put("/api/v1/users", body, token_);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"([{"field":"UpdateUserRequest.Password","tag":"required","value":""}])");
  }
  EXPECT_EQ(Row(), before);
  EXPECT_FALSE(Login("alice", password_).empty());
}

TEST_F(UserHttpTest, RenameKeepsTheHashAndStrandsTheOldToken) {
  const std::string old_hash = Hash();
  // The body names no user: the change is always the caller's own.
  AddUser("bob", RandomText());
  // The id keys in the body are ignored: alice's row gets the new name, trimmed, and bob keeps
  // his.
  auto reply = Put("/api/v1/users", R"({"username":"  alicia ","id":2,"ID":2})", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Sql("SELECT username FROM \"user\" WHERE id = " + std::to_string(id_)), "alicia");
  EXPECT_EQ(Hash(), old_hash);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'bob'"), "1");

  // The token was issued before the rename: the guard refuses it everywhere.
  auto check = Get("/api/v1/auth/check", token_);
  EXPECT_EQ(check.status, 403);
  EXPECT_EQ(check.body, R"({"error":"Token is no longer valid"})");
  auto again = Put("/api/v1/users", R"({"username":"alice2"})", token_);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, R"({"error":"Token is no longer valid"})");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'alice2'"), "0");

  // The old password works under the new name because the rename left the hash alone.
  std::string fresh = Login("alicia", password_);
  ASSERT_FALSE(fresh.empty());
  auto ok = Get("/api/v1/auth/check", fresh);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"username":"alicia"})");
}

TEST_F(UserHttpTest, RenameToATakenNameIsAConflict) {
  AddUser("bob", RandomText());
  const std::string before = Row();
  // The new password comes with a name that is taken. The row must stay as it was, hash included:
  // the request succeeds or fails as a whole.
  auto reply = Put("/api/v1/users", R"({"username":"bob","password":"new"})", token_);
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"error":"A user named \"bob\" already exists."})");
  EXPECT_EQ(Row(), before);
}

TEST_F(UserHttpTest, ListShowsIdsNamesAndDatesByNameAndNeverAHash) {
  // zed is added before bob, so a list in order of creation would differ from the expected alice,
  // bob, zed.
  const int64_t zed = AddUser("zed", RandomText());
  const int64_t bob = AddUser("bob", RandomText());
  // Fixed dates let bob's entry be compared in full. The other two carry the time of the run, so
  // only the start of their entries is matched.
  Sql("UPDATE \"user\" SET created_at = '2026-03-01 10:00:00+00', updated_at = '2026-03-02 23:30:00+00' WHERE id = " +
      std::to_string(bob));
  auto reply = Call("GET", "/api/v1/users", "", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.find("$2a$"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("password"), std::string::npos) << reply.body;
  const std::string bob_entry = "{\"id\":" + std::to_string(bob) +
                                R"(,"username":"bob","created_at":"2026-03-01 10:00:00","updated_at":"2026-03-02 23:30:00"})";
  EXPECT_TRUE(reply.body.starts_with(R"({"users":[{"id":)" + std::to_string(id_) + R"(,"username":"alice",)"))
      << reply.body;
  // The closing brace in front and zed's entry behind pin bob's place between the two.
  EXPECT_NE(reply.body.find("}," + bob_entry + ",{\"id\":" + std::to_string(zed) + R"(,"username":"zed",)"),
            std::string::npos)
      << reply.body;

  // Dates in the caller's zone, as everywhere.
  auto berlin = Send(port(), "GET", "/api/v1/users", "",
                     {{"Authorization", Bearer(token_)}, {"Timezone", "Europe/Berlin"}});
  // Berlin is one hour ahead of UTC in early March: 10:00 becomes 11:00, and 23:30 on the 2nd
  // becomes 00:30 on the 3rd, so the date has to move as well.
  EXPECT_NE(berlin.body.find(R"("username":"bob","created_at":"2026-03-01 11:00:00","updated_at":"2026-03-03 00:30:00")"),
            std::string::npos)
      << berlin.body;
  EXPECT_EQ(Call("GET", "/api/v1/users", "", "").status, 403);
}

TEST_F(UserHttpTest, DeleteAnyUserButTheLast) {
  const int64_t bob = AddUser("bob", "bob's password");
  const std::string bob_token = Login("bob", "bob's password");

  auto missing = Call("DELETE", "/api/v1/users/999999", "", token_);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{}");
  EXPECT_EQ(Call("DELETE", "/api/v1/users/x", "", token_).status, 404);  // the route takes only numbers

  auto deleted = Call("DELETE", "/api/v1/users/" + std::to_string(bob), "", token_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{}");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE id = " + std::to_string(bob)), "0");
  // bob's token was valid until his account went; the deletion ends it without any logout.
  EXPECT_EQ(Get("/api/v1/auth/check", bob_token).status, 403);
  EXPECT_TRUE(Login("bob", "bob's password").empty());

  // Alice is the last one now.
  auto last = Call("DELETE", "/api/v1/users/" + std::to_string(id_), "", token_);
  EXPECT_EQ(last.status, 400);
  EXPECT_EQ(last.body, R"({"error":"The last user cannot be deleted: nobody could log in any more."})");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\""), "1");
}

TEST_F(UserHttpTest, DeletingOneselfEndsOnesToken) {
  // A second user has to exist, or the rule about the last user would refuse the deletion.
  AddUser("bob", "bob's password");
  auto reply = Call("DELETE", "/api/v1/users/" + std::to_string(id_), "", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto after = Get("/api/v1/places", token_);
  EXPECT_EQ(after.status, 403);
  EXPECT_EQ(after.body, R"({"error":"Token is no longer valid"})");
}

// Were both requests to count two users before either deleted one, both would pass and the table
// would be empty. So the check and the deletion have to act as one step across requests.
TEST_F(UserHttpTest, TwoDeletionsAtOnceNeverLeaveNoUser) {
  const int64_t bob = AddUser("bob", "bob's password");
  const std::string bob_token = Login("bob", "bob's password");
  // Each deletes the other; at most one may win.
  HttpReply first, second;
  // Each thread writes only its own reply, and both are read after the joins.
  std::thread a([&] { first = Call("DELETE", "/api/v1/users/" + std::to_string(bob), "", token_); });
  std::thread b([&] { second = Call("DELETE", "/api/v1/users/" + std::to_string(id_), "", bob_token); });
  a.join();
  b.join();
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\""), "1");
  // The loser's status is left open, since it depends on timing: its caller may already be
  // deleted, or its target may be the last user. Only one 200 is required.
  EXPECT_EQ((first.status == 200) + (second.status == 200), 1) << first.body << " " << second.body;
}

}  // namespace
}  // namespace nookery::api::testing

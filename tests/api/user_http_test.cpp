// Adding users and changing one's own account over HTTP, checked in the table as well.

#include <string>
#include <vector>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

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
    return Sql("SELECT username || '|' || password || '|' || updated_at FROM \"user\" WHERE id = " +
               std::to_string(id_));
  }
  std::string Hash() const { return Sql("SELECT password FROM \"user\" WHERE id = " + std::to_string(id_)); }
  bool Checks(std::string_view password, std::string_view hash) const {
    return container().GetAuthService().IsCorrectPassword(password, hash);
  }

  std::string password_;
  int64_t id_ = 0;
  std::string token_;
};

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
  EXPECT_TRUE(Login("bob", " " + password).empty());
}

TEST_F(UserHttpTest, AddWithBlankPasswordStoresTheHashOfTheEmptyText) {
  auto reply = Post("/api/v1/users", R"({"username":"carol","password":"   "})", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::string hash = Sql("SELECT password FROM \"user\" WHERE username = 'carol'");
  EXPECT_TRUE(Checks("", hash));
}

TEST_F(UserHttpTest, AddRefusals) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"empty name", R"({"username":"","password":"x"})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""}])"},
      {"nothing", R"({})", 400,
       R"([{"field":"AddUserRequest.Username","tag":"required","value":""},)"
       R"({"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"null password", R"({"username":"dave","password":null})", 400,
       R"([{"field":"AddUserRequest.Password","tag":"required","value":""}])"},
      {"empty body", "", 400, R"({"error":"unexpected end of JSON input"})"},
      {"taken name", R"({"username":"alice","password":"other"})", 500,
       R"({"error":"duplicate key value violates unique constraint \"user_username_key\""})"},
      {"taken name once trimmed", R"({"username":" alice","password":"other"})", 500,
       R"({"error":"duplicate key value violates unique constraint \"user_username_key\""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Send(port(), "POST", "/api/v1/users", c.body,
                      {{"Content-Type", "application/json"}, {"Authorization", Bearer(token_)}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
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
  EXPECT_TRUE(wrong_type.body.starts_with(R"({"error":"json: cannot unmarshal number)")) << wrong_type.body;
  EXPECT_EQ(Row(), before);
}

TEST_F(UserHttpTest, UpdateOnlyThePasswordKeepsTheName) {
  const std::string old_hash = Hash();
  const std::string updated_before = Sql("SELECT updated_at FROM \"user\" WHERE id = " + std::to_string(id_));
  const std::string password = RandomText();
  auto reply = Put("/api/v1/users", "{\"password\":\"  " + password + "\"}", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(Sql("SELECT username FROM \"user\" WHERE id = " + std::to_string(id_)), "alice");
  const std::string hash = Hash();
  EXPECT_NE(hash, old_hash);
  EXPECT_TRUE(Checks(password, hash));
  EXPECT_EQ(Sql("SELECT updated_at > '" + updated_before + "' FROM \"user\" WHERE id = " + std::to_string(id_)), "t");
  EXPECT_TRUE(Login("alice", password_).empty());
  EXPECT_FALSE(Login("alice", password).empty());
}

TEST_F(UserHttpTest, UpdateWithABlankPasswordIsRefusedAndTheOldOneStillWorks) {
  const std::string before = Row();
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
  auto reply = Put("/api/v1/users", R"({"username":"  alicia ","id":2,"ID":2})", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Sql("SELECT username FROM \"user\" WHERE id = " + std::to_string(id_)), "alicia");
  EXPECT_EQ(Hash(), old_hash);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'bob'"), "1");

  auto check = Get("/api/v1/auth/check", token_);
  EXPECT_EQ(check.status, 403);
  EXPECT_EQ(check.body, "{}");
  auto again = Put("/api/v1/users", R"({"username":"alice2"})", token_);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE username = 'alice2'"), "0");

  std::string fresh = Login("alicia", password_);
  ASSERT_FALSE(fresh.empty());
  auto ok = Get("/api/v1/auth/check", fresh);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"username":"alicia"})");
}

TEST_F(UserHttpTest, RenameToATakenNameAnswersTheDatabaseMessage) {
  AddUser("bob", RandomText());
  const std::string before = Row();
  auto reply = Put("/api/v1/users", R"({"username":"bob","password":"new"})", token_);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"duplicate key value violates unique constraint \"user_username_key\""})");
  EXPECT_EQ(Row(), before);
}

}  // namespace
}  // namespace nookery::api::testing

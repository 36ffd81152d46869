// Login and the auth check over HTTP against the real service and database.

#include <chrono>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "internal/jwt/jwt.hpp"
#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Exercises login and the token check end to end: credentials go in, a token comes out, and the
// check turns that token back into the user's name. The fixture adds alice with a random password
// before each test, and the tests share no other state. Most refusals are compared as whole
// bodies, so the error texts and the bare {} are part of the tested contract. Where the endpoints
// cannot produce a state, a test goes around them, with a token made directly by the auth service
// or a row inserted by SQL.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class AuthHttpTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Random text makes the later searches for the password in replies meaningful: a hit points to
    // an echo, not to a chance match with fixed wording.
    password_ = RandomText();
    alice_id_ = AddUser("alice", password_);
  }
  std::string password_;
  int64_t alice_id_ = 0;
};

TEST_F(AuthHttpTest, LoginIssuesTokenWithNameIdIssueTimeAndExpiryThatTheCheckAccepts) {
  const int64_t before = UnixNow();
  auto reply = Post("/api/v1/auth/login", LoginBody("alice", password_));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type").value_or(""), "application/json");
  ASSERT_TRUE(reply.body.starts_with("{\"token\":\"")) << reply.body;
  EXPECT_EQ(reply.body.find(password_), std::string::npos);

  std::string token = Login("alice", password_);
  const int64_t after = UnixNow();  // both logins lie between before and after
  ASSERT_FALSE(token.empty());
  // The claims are the middle of three dot-separated segments: "h.c.s" is cut to "c.s" here and to
  // "c" on the next line.
  std::string claims_text = token.substr(token.find('.') + 1);
  claims_text = *jwt::DecodeSegment(claims_text.substr(0, claims_text.find('.')));
  auto claims = boost::json::parse(claims_text).as_object();
  ASSERT_EQ(claims.size(), 4u) << claims_text;
  EXPECT_EQ(claims.at("name").as_string(), "alice");
  EXPECT_EQ(claims.at("uid").as_int64(), alice_id_);
  const int64_t iat = claims.at("iat").as_int64();
  // Times are whole seconds, so the bounds are inclusive: before, iat and after may all be equal.
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, after);
  EXPECT_EQ(claims.at("exp").as_int64(), iat + 3600);

  auto check = Get("/api/v1/auth/check", token);
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.body, R"({"username":"alice"})");
}

TEST_F(AuthHttpTest, LoginRefusals) {
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    int status;
    std::string answer;  // empty: only the prefix below is checked
    std::string prefix = "";
  };
  // Well-formed credentials that do not match get 403 and {}, whether the name or the password is
  // wrong, so the answer does not tell which. Requests that cannot be read or lack a field get 400
  // with a reason.
  const std::vector<Case> cases = {
      {"name with blanks around it is not trimmed", "application/json", LoginBody(" alice ", password_), 403, "{}"},
      {"name in other letter case", "application/json", LoginBody("Alice", password_), 403, "{}"},
      {"wrong password", "application/json", LoginBody("alice", password_ + "x"), 403, "{}"},
      {"password with a trailing blank", "application/json", LoginBody("alice", password_ + " "), 403, "{}"},
      {"unknown name", "application/json", LoginBody("mallory", password_), 403, "{}"},
      {"empty password", "application/json", LoginBody("alice", ""), 400,
       R"([{"field":"LoginRequest.Password","tag":"required","value":""}])"},
      {"neither field", "application/json", "{}", 400,
       R"([{"field":"LoginRequest.Username","tag":"required","value":""},)"
       R"({"field":"LoginRequest.Password","tag":"required","value":""}])"},
      {"text/plain", "text/plain", LoginBody("alice", password_), 400, R"({"error":"Unprocessable Entity"})"},
      {"empty JSON body", "application/json", "", 400, R"({"error":"unexpected end of JSON input"})"},
      {"malformed JSON", "application/json", "{\"username\":", 400, R"({"error":"unexpected end of JSON input"})"},
      {"number for a text", "application/json", R"({"username":"alice","password":7})", 400, "",
       R"({"error":"json: cannot unmarshal number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sent by hand so that an empty body still carries its content type.
    auto reply = Send(port(), "POST", "/api/v1/auth/login", c.body, {{"Content-Type", c.content_type}});
    EXPECT_EQ(reply.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer);
    } else {
      EXPECT_TRUE(reply.body.starts_with(c.prefix)) << reply.body;
    }
    EXPECT_EQ(reply.body.find(password_), std::string::npos);
  }
}

TEST_F(AuthHttpTest, LoginNeedsNoTokenEvenWhenABrokenOneIsSent) {
  for (std::string token : {std::string("garbage"), std::string("a.b.c")}) {
    auto reply = Post("/api/v1/auth/login", LoginBody("alice", password_), token);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  // Other spellings of the path reach the same route but not the guard's exception.
  auto reply = Post("/api/v1/auth/login/", LoginBody("alice", password_));
  // The credentials are right, so this 403 comes from the guard; a refused login would answer {}
  // instead of an error text.
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"error":"Missing or malformed JWT"})");
}

TEST_F(AuthHttpTest, CheckRefusals) {
  auto none = Get("/api/v1/auth/check");
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body, R"({"error":"Missing or malformed JWT"})");

  // A valid token of a name that no user has.
  models::User ghost_user;
  // This user is never added to the database. Its token still gets past the guard, and the {}
  // below shows that the check itself refuses the unknown name.
  ghost_user.username = "ghost";
  auto ghost = container().GetAuthService().GenerateToken(ghost_user);
  ASSERT_TRUE(ghost);
  auto reply = Get("/api/v1/auth/check", *ghost);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{}");
}

TEST_F(AuthHttpTest, CheckAnswersTheStoredNameOfANonAsciiUser) {
  // UTF-8 bytes as escapes. The character after an escape must not be a hex digit, or the compiler
  // would read it as part of the escape.
  const std::string name = "J\xC3\xBCrgen \xE6\x9D\xB1\xE4\xBA\xAC";
  const std::string password = "p\xC3\xA4ss " + RandomText(4);
  AddUser(name, password);
  std::string token = Login(name, password);
  ASSERT_FALSE(token.empty());
  auto reply = Get("/api/v1/auth/check", token);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"username\":\"" + name + "\"}");
}

TEST_F(AuthHttpTest, StoredValueThatIsNoHashNeverLogsIn) {
  // A row written by hand with the password itself in place of its hash.
  const std::string password = RandomText();
  Sql("INSERT INTO \"user\" (username, password) VALUES ('plain', '" + password + "')");
  auto reply = Post("/api/v1/auth/login", LoginBody("plain", password));
  // The sent password equals the stored text, so a plain comparison would let it in. A stored
  // value that is no hash must count as a mismatch, not as a server error.
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{}");
}

}  // namespace
}  // namespace nookery::api::testing

// The token and hash formats against implementations that share no code with the service:
// Python's hmac/hashlib for HS256, and pgcrypto's crypt() in the test cluster for bcrypt.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Checks that tokens and password hashes mean the same to the service and to outside
// implementations, in both directions. Service tokens are verified by a Python script, and tokens
// signed by that script are presented to the service's guard; likewise pgcrypto checks a hash the
// service stored, and the service accepts one pgcrypto made. The script is run as a child process
// that reads a text from standard input and answers in lines, which the tests match by position.
// Signing uses the service's own key, so a refusal can be traced to the one thing a case changes.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs the independent implementation with `input` on its standard input; returns its output lines.
std::vector<std::string> RunHs256(const std::string& mode, const std::string& input) {
  // Without the variable the script is looked up relative to the working directory, so the test
  // must then run from the source root.
  const char* source = std::getenv("NOOKERY_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/tests/api/auth_hs256.py";
  const std::string in_path = ::testing::TempDir() + "/hs256-" + RandomText(6);
  {
    // The inner scope closes the stream and so flushes it; otherwise the child could start on an
    // empty or partial file.
    std::ofstream in(in_path);
    in << input;
  }
  std::vector<std::string> lines;
  // popen with "r" gives a pipe for the child's output only, so its input has to come from a file
  // by redirection.
  FILE* p = popen(("python3 '" + script + "' " + mode + " < '" + in_path + "'").c_str(), "r");
  if (p == nullptr) return lines;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A non-zero exit fails the test but still returns the lines read. The script must therefore
  // exit with 0 even when its verdict is "bad signature".
  EXPECT_EQ(pclose(p), 0) << out;
  std::remove(in_path.c_str());
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Header and claims are JSON texts themselves and are quoted as strings, so their member order and
// number spelling, such as 1.0, survive the trip to the signer. The newline ends the case: one
// line in, one token out.
std::string Case(const std::string& header, const std::string& claims, const std::string& key,
                 const std::string& digest = "sha256") {
  return "{\"header\":" + json::Quote(header) + ",\"claims\":" + json::Quote(claims) + ",\"key\":" + json::Quote(key) +
         ",\"digest\":\"" + digest + "\"}\n";
}

class InteropTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    password_ = RandomText();
    // The expected "uid":1 in the tests below relies on alice being the first user added.
    AddUser("alice", password_);
  }
  std::string password_;
};

TEST_F(InteropTest, ServiceTokenVerifiesWithAnIndependentHs256) {
  const std::string name = "alice";
  std::string token = Login(name, password_);
  ASSERT_FALSE(token.empty());
  // Input is the key on one line and the token on the next; a good token yields the verdict, the
  // header and the claims.
  auto lines = RunHs256("verify", key() + "\n" + token + "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ok");
  EXPECT_EQ(lines[1], R"({"alg":"HS256","typ":"JWT"})");
  // The times differ from run to run, so the text is compared at its two ends, which also fixes
  // the order of the members there.
  EXPECT_TRUE(lines[2].starts_with("{\"exp\":")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(",\"name\":\"alice\",\"uid\":1}")) << lines[2];

  // And not with another key.
  auto other = RunHs256("verify", key() + "x\n" + token + "\n");
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other[0], "bad signature");
}

TEST_F(InteropTest, GuardJudgesIndependentlySignedTokensByItsTable) {
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // Taken once for the whole table. The clock only moves on from here, so exp equal to now is
  // already reached when the guard sees it, while times an hour ahead are still in the future.
  const int64_t now = UnixNow();
  const std::string later = std::to_string(now + 3600);
  const std::string earlier = std::to_string(now - 60);
  // A non-empty extra must end in a comma: "exp":5, gives {"exp":5,"name":"alice"}.
  auto claims = [](const std::string& extra) { return "{" + extra + "\"name\":\"alice\"}"; };
  struct Row {
    const char* what;
    // The suffix is appended to the service's key: empty signs with the right key, "x" with a
    // foreign one.
    std::string header, claims, key_suffix, digest;
    int status;
    std::string answer;
  };
  // The rows also fix the order of judgement: a foreign signature is reported even if the token
  // has expired too. A verified token without a usable name gives 500, not 403. As a user id, 1.0
  // counts as 1, but 1.5 and the text "1" are refused.
  const std::vector<Row> rows = {
      {"valid", hs256, claims("\"exp\":" + later + ","), "", "sha256", 200, R"({"username":"alice"})"},
      {"no time claims at all", hs256, claims(""), "", "sha256", 200, R"({"username":"alice"})"},
      {"members in another order, extra claim", R"({"typ":"JWT","alg":"HS256"})",
       "{\"name\":\"alice\",\"sub\":\"x\",\"exp\":" + later + "}", "", "sha256", 200, R"({"username":"alice"})"},
      {"expired", hs256, claims("\"exp\":" + earlier + ","), "", "sha256", 403, R"({"error":"Token is expired"})"},
      {"exp is this second", hs256, claims("\"exp\":" + std::to_string(now) + ","), "", "sha256", 403,
       R"({"error":"Token is expired"})"},
      {"issued in the future", hs256, claims("\"exp\":" + later + ",\"iat\":" + later + ","), "", "sha256", 403,
       R"({"error":"Token used before issued"})"},
      {"not valid yet", hs256, claims("\"exp\":" + later + ",\"nbf\":" + later + ","), "", "sha256", 403,
       R"({"error":"Token is not valid yet"})"},
      {"HS512", R"({"alg":"HS512","typ":"JWT"})", claims("\"exp\":" + later + ","), "", "sha512", 403,
       R"({"error":"Unexpected jwt signing method=HS512"})"},
      {"unknown algorithm", R"({"alg":"XS256","typ":"JWT"})", claims("\"exp\":" + later + ","), "", "sha256", 403,
       R"({"error":"signing method (alg) is unavailable."})"},
      {"no algorithm", R"({"typ":"JWT"})", claims("\"exp\":" + later + ","), "", "sha256", 403,
       R"({"error":"signing method (alg) is unspecified."})"},
      {"other key", hs256, claims("\"exp\":" + later + ","), "x", "sha256", 403, R"({"error":"signature is invalid"})"},
      {"other key wins over expiry", hs256, claims("\"exp\":" + earlier + ","), "x", "sha256", 403,
       R"({"error":"signature is invalid"})"},
      {"verified but without a name", hs256, "{\"exp\":" + later + "}", "", "sha256", 500,
       R"({"error":"token claim \"name\" is not a text"})"},
      {"verified with a numeric name", hs256, "{\"exp\":" + later + ",\"name\":7}", "", "sha256", 500,
       R"({"error":"token claim \"name\" is not a text"})"},
      // Tokens that name their user by id stand only while that user does, under that name.
      {"user id and issue time", hs256, claims("\"exp\":" + later + ",\"iat\":" + earlier + ",\"uid\":1,"), "",
       "sha256", 200, R"({"username":"alice"})"},
      {"user id without issue time", hs256, claims("\"exp\":" + later + ",\"uid\":1.0,"), "", "sha256", 200,
       R"({"username":"alice"})"},
      {"user id of nobody", hs256, claims("\"exp\":" + later + ",\"uid\":999,"), "", "sha256", 403,
       R"({"error":"Token is no longer valid"})"},
      {"user id under another name", hs256, "{\"exp\":" + later + ",\"name\":\"mallory\",\"uid\":1}", "",
       "sha256", 403, R"({"error":"Token is no longer valid"})"},
      {"user id that is no whole number", hs256, claims("\"exp\":" + later + ",\"uid\":\"1\","), "", "sha256",
       403, R"({"error":"Token is no longer valid"})"},
      {"user id with a fraction", hs256, claims("\"exp\":" + later + ",\"uid\":1.5,"), "", "sha256", 403,
       R"({"error":"Token is no longer valid"})"},
  };
  std::string input;
  for (const auto& r : rows) input += Case(r.header, r.claims, key() + r.key_suffix, r.digest);
  auto tokens = RunHs256("sign", input);
  // Tokens are paired with rows by index, so a missing line would shift every later expectation.
  ASSERT_EQ(tokens.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    auto reply = Get("/api/v1/auth/check", tokens[i]);
    EXPECT_EQ(reply.status, rows[i].status);
    EXPECT_EQ(reply.body, rows[i].answer);
    EXPECT_EQ(reply.body.find(key()), std::string::npos);
  }

  // Malformed tokens and headers, and the scheme word in lower case.
  const std::string valid = tokens[0];
  // Holds the complete header value, so that the scheme word and the blanks can vary as well as
  // the token.
  struct Raw {
    std::string authorization;
    int status;
    std::string answer;
  };
  // A wrong scheme or a lone "Bearer" counts as no token, while any other number of segments than
  // three is reported as such. The last row keeps the valid claims and signature and spoils just
  // the header segment, so decoding fails at its first byte.
  const std::vector<Raw> raw = {
      {"bearer " + valid, 200, R"({"username":"alice"})"},
      {"Bearer   " + valid + "  ", 200, R"({"username":"alice"})"},
      {"Bearer", 403, R"({"error":"Missing or malformed JWT"})"},
      {"Bearer x", 403, R"({"error":"token contains an invalid number of segments"})"},
      {"Basic " + valid, 403, R"({"error":"Missing or malformed JWT"})"},
      {"Bearer a.b", 403, R"({"error":"token contains an invalid number of segments"})"},
      {"Bearer " + valid + ".x", 403, R"({"error":"token contains an invalid number of segments"})"},
      {"Bearer !!." + valid.substr(valid.find('.') + 1), 403,
       R"({"error":"illegal base64 data at input byte 0"})"},
  };
  for (const auto& r : raw) {
    SCOPED_TRACE(r.authorization);
    auto reply = Send(port(), "GET", "/api/v1/auth/check", "", {{"Authorization", r.authorization}});
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.body, r.answer);
  }
}

TEST_F(InteropTest, BcryptHashesAgreeWithPgcrypto) {
  Sql("CREATE EXTENSION IF NOT EXISTS pgcrypto");
  // A hash the service stored (through the add endpoint) checks with crypt().
  std::string token = Login("alice", password_);
  const std::string bob_password = RandomText();
  auto added = Post("/api/v1/users", "{\"username\":\"bob\",\"password\":\"" + bob_password + "\"}", token);
  ASSERT_EQ(added.status, 200) << added.body;
  // crypt() takes salt and cost from the stored hash given as its second argument, so the result
  // equals that hash exactly when the password fits.
  EXPECT_EQ(Sql("SELECT password = crypt('" + bob_password + "', password) FROM \"user\" WHERE username = 'bob'"),
            "t");
  EXPECT_EQ(Sql("SELECT password = crypt('" + bob_password + "x', password) FROM \"user\" WHERE username = 'bob'"),
            "f");

  // A hash that pgcrypto made logs in through the service.
  const std::string carol_password = RandomText();
  // gen_salt('bf', 10) asks for bcrypt at cost 10, which is the $2a$10$ prefix expected below.
  Sql("INSERT INTO \"user\" (username, password) VALUES ('carol', crypt('" + carol_password +
      "', gen_salt('bf', 10)))");
  EXPECT_TRUE(Sql("SELECT password FROM \"user\" WHERE username = 'carol'").starts_with("$2a$10$"));
  EXPECT_FALSE(Login("carol", carol_password).empty());
  // Rules out that the foreign hash is accepted with just any password.
  auto wrong = Post("/api/v1/auth/login", LoginBody("carol", carol_password + "x"));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "{}");
}

}  // namespace
}  // namespace nookery::api::testing

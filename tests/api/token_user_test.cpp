// Tokens tied to their user's id: renames, password changes and deletions end the tokens issued
// before them, at once on the instance that made the change and within seconds on another one.

#include <chrono>
#include <string>
#include <thread>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

const std::string kRefused = R"({"error":"Token is no longer valid"})";

class TokenUserTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    alice_id_ = AddUser("alice", "alice's first password");
    token_ = Login("alice", "alice's first password");
    ASSERT_FALSE(token_.empty());
  }

  int64_t alice_id_ = 0;
  std::string token_;
};

TEST_F(TokenUserTest, ARenameOrAPasswordChangeEndsEarlierTokensAndANewLoginWorksAtOnce) {
  struct Case {
    const char* what;
    std::string change;
    std::string name, password;  // to log in with afterwards
  };
  const Case cases[] = {
      {"rename", R"({"username":"alicia"})", "alicia", "alice's first password"},
      {"new password", R"({"password":"alice's second password"})", "alicia", "alice's second password"},
      {"both", R"({"username":"ally","password":"alice's third password"})", "ally", "alice's third password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = Put("/api/v1/users", c.change, token_);
    ASSERT_EQ(changed.status, 200) << changed.body;
    for (const char* path : {"/api/v1/auth/check", "/api/v1/places"}) {
      auto old = Get(path, token_);
      EXPECT_EQ(old.status, 403) << path;
      EXPECT_EQ(old.body, kRefused) << path;
    }
    // Logged in again in the very second of the change, the new token already counts.
    token_ = Login(c.name, c.password);
    ASSERT_FALSE(token_.empty());
    auto check = Get("/api/v1/auth/check", token_);
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.body, "{\"username\":\"" + c.name + "\"}");
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM user_credentials_changed WHERE user_id = " + std::to_string(alice_id_)), "1");
}

TEST_F(TokenUserTest, AStaleTokenCannotChangeALaterAccountOfTheSameName) {
  AddUser("bob", "bob's password");
  const std::string bob = Login("bob", "bob's password");
  // Alice's account goes; a new one is made under her name.
  ASSERT_EQ(Call("DELETE", "/api/v1/users/" + std::to_string(alice_id_), "", bob).status, 200);
  const int64_t later = AddUser("alice", "the new alice's password");
  const std::string before = Sql("SELECT password FROM \"user\" WHERE id = " + std::to_string(later));

  auto reply = Put("/api/v1/users", R"({"password":"taken over"})", token_);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, kRefused);
  EXPECT_EQ(Sql("SELECT password FROM \"user\" WHERE id = " + std::to_string(later)), before);
  EXPECT_FALSE(Login("alice", "the new alice's password").empty());
}

TEST_F(TokenUserTest, TokensTiedToTheNameAloneKeepTheirFormerRules) {
  // A token signed elsewhere with the key and without an id, as tokens were before.
  models::User by_name;
  by_name.username = "alice";
  const std::string legacy = container().GetAuthService().GenerateToken(by_name).value_or("");
  ASSERT_EQ(Get("/api/v1/auth/check", legacy).status, 200);
  ASSERT_EQ(Put("/api/v1/users", R"({"username":"alicia"})", legacy).status, 200);
  auto check = Get("/api/v1/auth/check", legacy);
  EXPECT_EQ(check.status, 403);
  EXPECT_EQ(check.body, "{}");
  auto again = Put("/api/v1/users", R"({"username":"alice2"})", legacy);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");
  // Routes that read no user still take it.
  EXPECT_EQ(Get("/api/v1/places", legacy).status, 200);
}

TEST_F(TokenUserTest, AnotherInstanceRefusesTheOldTokenWithinSeconds) {
  // A second instance over the same database, with a cache of its own.
  auto other = service_provider::Build(settings_);
  ASSERT_TRUE(other) << other.error().message();
  app::Options options;
  options.static_files.root = ::testing::TempDir() + "/nookery-no-web-" + RandomText(4);
  auto app = app::Init(*other, std::move(options));
  auto listening = http::Listen("", *app, server_options_);
  ASSERT_TRUE(listening) << listening.error().message();
  std::unique_ptr<http::Server> server = std::move(*listening);
  std::thread runner([&] { server->Run(); });
  const uint16_t port = server->port();
  auto check = [&](const std::string& token) {
    return Send(port, "GET", "/api/v1/auth/check", "", {{"Authorization", Bearer(token)}});
  };

  ASSERT_EQ(check(token_).status, 200);  // now in the other instance's cache
  ASSERT_EQ(Put("/api/v1/users", R"({"password":"alice's second password"})", token_).status, 200);
  // Polled, as its cache entry ages: refused once it is read again (at most 5 s).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 200;
  while (status == 200 && std::chrono::steady_clock::now() < give_up) {
    status = check(token_).status;
    if (status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 403);
  server->Stop();
  runner.join();
}

}  // namespace
}  // namespace nookery::api::testing

// The login brake over HTTP: per place, per name, per client address, which address counts, and
// the device cookie that lets the owner in where they logged in before.

#include <string>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Sends failing logins until the endpoint answers 429 and pins down what is counted: five failures
// for a name, twenty for a client address. The tests log in through LoginFrom and hand refused
// replies to ExpectBraked, which checks status, body and Retry-After. SetUp adds the account
// alice, and the derived fixture changes one setting, so that the address in X-Forwarded-For is
// counted instead of the peer's.
const std::string kBraked = R"({"error":"Too many failed logins; try again later"})";

class LoginBrakeHttpTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    AddUser("alice", "alice's password");
  }

  HttpReply LoginFrom(std::string_view name, std::string_view password, std::string forwarded_for = "",
                      std::string cookie = "") {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!forwarded_for.empty()) headers.emplace_back("X-Forwarded-For", std::move(forwarded_for));
    if (!cookie.empty()) headers.emplace_back("Cookie", std::move(cookie));
    return Send(port(), "POST", "/api/v1/auth/login", LoginBody(name, password), std::move(headers));
  }

  // The name=value part of the reply's device cookie.
  static std::string CookieOf(const HttpReply& reply) {
    const std::string set = std::string(reply.Header("Set-Cookie").value_or(""));
    return set.substr(0, set.find(';'));
  }

  static void ExpectBraked(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.body, kBraked);
    // A missing header reads as 0 and fails the lower bound instead of making stoi throw.
    const int retry_after = std::stoi(reply.Header("Retry-After").value_or("0"));
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 900);
  }
};

// From the place of the failures (the address, for a client without the device cookie).
TEST_F(LoginBrakeHttpTest, FiveWrongPasswordsBrakeTheNameEvenForTheRightOne) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LoginFrom("alice", "wrong " + std::to_string(i)).status, 403) << i;
  ExpectBraked(LoginFrom("alice", "alice's password"));
  ExpectBraked(LoginFrom("alice", "wrong again"));
  // Another name from the same address is not braked by alice's failures.
  AddUser("bob", "bob's password");
  EXPECT_EQ(LoginFrom("bob", "bob's password").status, 200);
}

TEST_F(LoginBrakeHttpTest, AnUnknownNameIsBrakedExactlyLikeAKnownOne) {
  // Six attempts for each of two names make twelve from this address, under the twenty that brake
  // it, so the 429 comes from the name's count.
  for (const char* name : {"alice", "nobody"}) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 5; ++i) {
      auto reply = LoginFrom(name, "wrong");
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.body, "{}");
    }
    ExpectBraked(LoginFrom(name, "wrong"));
  }
}

TEST_F(LoginBrakeHttpTest, ASuccessResetsTheNamesCount) {
  // Without the reset the fifth failure would fall in round 1, and the next attempt would get 429
  // instead of 403.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LoginFrom("alice", "wrong").status, 403);
    EXPECT_EQ(LoginFrom("alice", "alice's password").status, 200) << round;
  }
}

// Members of a household behind one address who logged in there before keep logging in while a
// device among them sprays guesses; a newcomer there is braked.
TEST_F(LoginBrakeHttpTest, AHouseholdBehindOneAddressKeepsLoggingIn) {
  AddUser("bob", "bob's password");
  AddUser("carol", "carol's password");
  ASSERT_EQ(LoginFrom("alice", "alice's password").status, 200);
  ASSERT_EQ(LoginFrom("bob", "bob's password").status, 200);
  for (int i = 0; i < 30; ++i) LoginFrom("guess" + std::to_string(i), "wrong");
  EXPECT_EQ(LoginFrom("alice", "alice's password").status, 200);
  EXPECT_EQ(LoginFrom("bob", "bob's password").status, 200);
  ExpectBraked(LoginFrom("carol", "carol's password"));
}

TEST_F(LoginBrakeHttpTest, TwentyFailuresFromOneAddressBrakeIt) {
  // A new name for each guess keeps every name's count at one, so the address alone reaches its
  // limit.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(LoginFrom("guess" + std::to_string(i), "wrong").status, 403) << i;
  ExpectBraked(LoginFrom("alice", "alice's password"));
}

TEST_F(LoginBrakeHttpTest, ForwardedForIsIgnoredFromAnUntrustedPeer) {
  // Each guess claims another origin; all of them are the loopback peer.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(LoginFrom("guess" + std::to_string(i), "wrong", "203.0.113." + std::to_string(i)).status, 403);
  }
  ExpectBraked(LoginFrom("alice", "alice's password", "198.51.100.1"));
}

class TrustedProxyBrakeTest : public LoginBrakeHttpTest {
 protected:
  void Configure(services::env::EnvSettings& settings) override { settings.trusted_proxies = "127.0.0.1"; }
};

TEST_F(TrustedProxyBrakeTest, ForwardedForNamesTheClientBehindATrustedProxy) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(LoginFrom("guess" + std::to_string(i), "wrong", "203.0.113.7").status, 403) << i;
  }
  ExpectBraked(LoginFrom("alice", "alice's password", "203.0.113.7"));
  // A hop forged on the left does not free the client; another client is not braked.
  ExpectBraked(LoginFrom("alice", "alice's password", "198.51.100.1, 203.0.113.7"));
  // The 200 also shows that the refusals above came from the address, not from alice's name.
  EXPECT_EQ(LoginFrom("alice", "alice's password", "203.0.113.8").status, 200);
}

// The lockout that was: anyone could keep the owner out by failing for the name from anywhere.
TEST_F(TrustedProxyBrakeTest, OthersFailuresNeverKeepTheOwnerOutWhereTheyLoggedInBefore) {
  const std::string home = "192.0.2.10";
  ASSERT_EQ(LoginFrom("alice", "alice's password", home).status, 200);
  // The attacker at address A: five failures, then A is locked for alice.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LoginFrom("alice", "wrong", "203.0.113.7").status, 403) << i;
  for (int i = 0; i < 10; ++i) ExpectBraked(LoginFrom("alice", "alice's password", "203.0.113.7"));
  // And from ever new addresses: the name is slowed down for them, never for more than 180 s.
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    auto reply = LoginFrom("alice", "wrong", "198.51.100." + std::to_string(i));
    if (reply.status == 429) {
      ++refused;
      EXPECT_LE(std::stoi(reply.Header("Retry-After").value_or("0")), 180);
    }
  }
  EXPECT_GT(refused, 0);
  // The owner's correct password from where they logged in before.
  EXPECT_EQ(LoginFrom("alice", "alice's password", home).status, 200);
}

TEST_F(TrustedProxyBrakeTest, TheDeviceCookieLetsTheOwnerInFromAnyAddress) {
  AddUser("bob", "bob's password");
  auto first = LoginFrom("alice", "alice's password", "192.0.2.10");
  ASSERT_EQ(first.status, 200);
  // The answer is the token alone, as always; the cookie rides beside it.
  EXPECT_TRUE(first.body.starts_with(R"({"token":")")) << first.body;
  EXPECT_EQ(first.body.find(',') , std::string::npos) << first.body;
  const std::string set = std::string(first.Header("Set-Cookie").value_or(""));
  EXPECT_TRUE(set.starts_with("nookery_device_")) << set;
  for (const char* attribute : {"; Path=/api/v1/auth/login", "; HttpOnly", "; SameSite=Strict", "; Max-Age="}) {
    EXPECT_NE(set.find(attribute), std::string::npos) << attribute << " in " << set;
  }
  EXPECT_EQ(set.find("alice"), std::string::npos) << set;
  const std::string cookie = CookieOf(first);
  const std::string bobs = CookieOf(LoginFrom("bob", "bob's password", "192.0.2.11"));
  ASSERT_FALSE(bobs.empty());

  // Failures for alice from everywhere: a new address without the cookie is slowed down...
  for (int i = 0; i < 10; ++i) LoginFrom("alice", "wrong", "198.51.100." + std::to_string(i));
  ExpectBraked(LoginFrom("alice", "alice's password", "100.64.0.1"));
  // ... with it, alice is in from there, and from the address of the guesses too.
  EXPECT_EQ(LoginFrom("alice", "alice's password", "100.64.0.1", cookie).status, 200);
  EXPECT_EQ(LoginFrom("alice", "alice's password", "198.51.100.0", "other=1; " + cookie).status, 200);
  // A cookie changed in one character, or bob's cookie, is no cookie.
  std::string forged = cookie;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  ExpectBraked(LoginFrom("alice", "alice's password", "100.64.0.2", forged));
  const std::string bobs_value = bobs.substr(bobs.find('=') + 1);
  ExpectBraked(LoginFrom("alice", "alice's password", "100.64.0.3", cookie.substr(0, cookie.find('=') + 1) + bobs_value));
  ExpectBraked(LoginFrom("alice", "alice's password", "100.64.0.4", bobs));
}

}  // namespace
}  // namespace nookery::api::testing

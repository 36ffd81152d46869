// The login brake over HTTP: per name, per client address, and which address counts.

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

  HttpReply LoginFrom(std::string_view name, std::string_view password, std::string forwarded_for = "") {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!forwarded_for.empty()) headers.emplace_back("X-Forwarded-For", std::move(forwarded_for));
    return Send(port(), "POST", "/api/v1/auth/login", LoginBody(name, password), std::move(headers));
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

}  // namespace
}  // namespace nookery::api::testing

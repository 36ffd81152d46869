// The brake on password guessing, with a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/api/v1/auth/login_brake.hpp"

namespace nookery::api::v1::auth {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::atomic<LoginBrake::Clock::rep> ticks{1};
  LoginBrake::Now Now() {
    return [this] { return LoginBrake::Clock::time_point(LoginBrake::Clock::duration(ticks.load())); };
  }
  void Advance(std::chrono::milliseconds d) {
    ticks += std::chrono::duration_cast<LoginBrake::Clock::duration>(d).count();
  }
};

// Seconds to wait when refused, 0 when the attempt may go on (it then fails).
int64_t FailOnce(LoginBrake& brake, std::string_view name, std::string_view address) {
  auto begun = brake.Begin(name, address);
  if (auto* refused = std::get_if<LoginBrake::Refused>(&begun)) return refused->retry_after.count();
  std::get<LoginBrake::Attempt>(begun).Failed();
  return 0;
}

bool Allowed(LoginBrake& brake, std::string_view name, std::string_view address) {
  auto begun = brake.Begin(name, address);
  return std::holds_alternative<LoginBrake::Attempt>(begun);  // the attempt ends with no verdict
}

TEST(LoginBrake, FiveFailuresForANameBrakeItUntilTheWindowPasses) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(FailOnce(brake, "alice", "10.0.0." + std::to_string(i)), 0) << i;
    clock.Advance(60s);
  }
  // The first failure was five minutes ago: ten minutes to go, from any address.
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.99"), 600);
  EXPECT_TRUE(Allowed(brake, "bob", "10.0.0.1"));
  clock.Advance(599s);
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.99"), 1);
  clock.Advance(1s);
  // The oldest failure has left the window: one more try, and its failure brakes again.
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.99"), 0);
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.99"), 60);
}

TEST(LoginBrake, TwentyFailuresFromAnAddressBrakeItForEveryName) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(FailOnce(brake, "name" + std::to_string(i), "192.0.2.7"), 0) << i;
  EXPECT_EQ(FailOnce(brake, "someone else", "192.0.2.7"), 900);
  EXPECT_TRUE(Allowed(brake, "someone else", "192.0.2.8"));
  clock.Advance(15min);
  EXPECT_TRUE(Allowed(brake, "someone else", "192.0.2.7"));
}

TEST(LoginBrake, ASuccessClearsTheNamesFailuresButNotTheAddresss) {
  FakeClock clock;
  LoginBrake brake({.per_name = 5, .per_address = 6}, clock.Now());
  for (int i = 0; i < 4; ++i) FailOnce(brake, "alice", "192.0.2.7");
  auto ok = brake.Begin("alice", "192.0.2.7");
  std::get<LoginBrake::Attempt>(ok).Succeeded();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(FailOnce(brake, "alice", "192.0.2.7"), 0);
  // Six failures from the address in all (the success took its own mark back).
  EXPECT_GT(FailOnce(brake, "bob", "192.0.2.7"), 0);
}

TEST(LoginBrake, AttemptsInFlightCountSoParallelGuessesCannotSlipPast) {
  LoginBrake brake;
  std::vector<LoginBrake::Attempt> running;
  for (int i = 0; i < 5; ++i) {
    auto begun = brake.Begin("alice", "192.0.2.7");
    ASSERT_TRUE(std::holds_alternative<LoginBrake::Attempt>(begun)) << i;
    running.push_back(std::move(std::get<LoginBrake::Attempt>(begun)));
  }
  EXPECT_FALSE(Allowed(brake, "alice", "192.0.2.8"));
  // Attempts that end without a verdict (a storage failure) take their marks back.
  running.clear();
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.8"));
}

}  // namespace
}  // namespace nookery::api::v1::auth

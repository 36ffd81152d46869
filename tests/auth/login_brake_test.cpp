// The brake on password guessing, with a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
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
int64_t FailOnce(LoginBrake& brake, std::string_view name, std::string_view address, std::string_view device = {}) {
  auto begun = brake.Begin(name, address, device);
  if (auto* refused = std::get_if<LoginBrake::Refused>(&begun)) return refused->retry_after.count();
  std::get<LoginBrake::Attempt>(begun).Failed();
  return 0;
}

bool Allowed(LoginBrake& brake, std::string_view name, std::string_view address, std::string_view device = {}) {
  auto begun = brake.Begin(name, address, device);
  return std::holds_alternative<LoginBrake::Attempt>(begun);  // the attempt ends with no verdict
}

void Succeed(LoginBrake& brake, std::string_view name, std::string_view address, std::string_view device = {}) {
  auto begun = brake.Begin(name, address, device);
  ASSERT_TRUE(std::holds_alternative<LoginBrake::Attempt>(begun));
  std::get<LoginBrake::Attempt>(begun).Succeeded();
}

TEST(LoginBrake, FiveFailuresFromOnePlaceLockThatPlaceUntilTheWindowPasses) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.1"), 0) << i;
    clock.Advance(60s);
  }
  // The first failure was five minutes ago: ten minutes to go from there.
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.1"), 600);
  EXPECT_TRUE(Allowed(brake, "bob", "10.0.0.1"));
  clock.Advance(599s);
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.1"), 1);
  clock.Advance(1s);
  // The oldest failure has left the window: one more try, and its failure locks again.
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.1"), 0);
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.1"), 60);
}

TEST(LoginBrake, FailuresFromEverywhereSlowTheNameDownRatherThanLockIt) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(FailOnce(brake, "alice", "10.0.0." + std::to_string(i)), 0) << i;
    clock.Advance(60s);
  }
  // Past five failures an unknown place waits window/5 = 180 s after the name's last attempt,
  // never the whole window; other names are not touched.
  EXPECT_EQ(FailOnce(brake, "alice", "10.0.0.99"), 120);
  EXPECT_TRUE(Allowed(brake, "bob", "10.0.0.99"));
  clock.Advance(120s);
  // A guesser that keeps trying from ever new addresses gets the rate the old lock allowed (5 per
  // 15 minutes: one every 180 s, the first now), and no wait is ever longer than the spacing.
  int tries = 0;
  int64_t longest_wait = 0;
  for (int second = 0; second < 3600; ++second) {
    const int64_t wait = FailOnce(brake, "alice", "198.51.100." + std::to_string(second % 250));
    if (wait == 0) ++tries;
    longest_wait = std::max(longest_wait, wait);
    clock.Advance(1s);
  }
  EXPECT_EQ(tries, 20);
  EXPECT_LE(longest_wait, 180);
}

TEST(LoginBrake, WhereTheOwnerLoggedInBeforeOthersFailuresNeverKeepThemOut) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  Succeed(brake, "alice", "192.0.2.1");                   // from home, a script without cookies
  Succeed(brake, "alice", "203.0.113.5", "laptop-device");  // from a browser that keeps its cookie
  // An hour of guessing alice's password from everywhere else, and from the home address too;
  // the owner tries now and then, from the browser, and from home while the guesser is quiet.
  int home_refused = 0;
  for (int second = 0; second < 3600; ++second) {
    FailOnce(brake, "alice", "198.51.100." + std::to_string(second % 250));
    if (second % 20 == 0 && FailOnce(brake, "alice", "192.0.2.1") > 0) ++home_refused;
    if (second % 300 == 0) {
      EXPECT_TRUE(Allowed(brake, "alice", "100.64.0." + std::to_string(second / 300), "laptop-device")) << second;
    }
    clock.Advance(1s);
  }
  // The guesser at home locks home for alice (the browser's cookie still passes there).
  EXPECT_GT(home_refused, 0);
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.1", "laptop-device"));
  // Without the cookie a new address is slowed down like any other.
  EXPECT_GT(FailOnce(brake, "alice", "100.64.0.99"), 0);
}

TEST(LoginBrake, TheOwnersOwnFailuresLockOnlyTheirOwnPlace) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  Succeed(brake, "alice", "192.0.2.1", "laptop-device");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FailOnce(brake, "alice", "192.0.2.1", "laptop-device"), 0);
  EXPECT_GT(FailOnce(brake, "alice", "192.0.2.1", "laptop-device"), 0);
  // They counted for nobody else: the name is not slowed, the address not braked.
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.1"));
  EXPECT_TRUE(Allowed(brake, "alice", "198.51.100.1"));
}

TEST(LoginBrake, AHouseholdBehindOneAddressKeepsLoggingIn) {
  FakeClock clock;
  LoginBrake brake({}, clock.Now());
  Succeed(brake, "alice", "192.0.2.7");
  Succeed(brake, "bob", "192.0.2.7");
  // A device in the household sprays names through the shared address.
  for (int i = 0; i < 40; ++i) FailOnce(brake, "name" + std::to_string(i), "192.0.2.7");
  EXPECT_GT(FailOnce(brake, "carol", "192.0.2.7"), 0);  // never logged in there
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.7"));
  EXPECT_TRUE(Allowed(brake, "bob", "192.0.2.7"));
}

TEST(LoginBrake, MemoryIsBoundedWhateverIsSent) {
  FakeClock clock;
  LoginBrake brake({.max_tracked = 100}, clock.Now());
  // Long names from ever new addresses, and successes: no table grows past its cap.
  const std::string long_name(64 * 1024, 'x');
  for (int i = 0; i < 2000; ++i) {
    const std::string address = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    FailOnce(brake, long_name + std::to_string(i), address);
    if (i % 7 == 0) Succeed(brake, "user" + std::to_string(i), address);
    EXPECT_LE(brake.TrackedEntries(), 100u) << i;
  }
  // One name hammered from one place keeps a bounded number of marks, and still brakes.
  for (int i = 0; i < 5000; ++i) FailOnce(brake, "alice", "10.9.9.9");
  EXPECT_GT(FailOnce(brake, "alice", "10.9.9.9"), 0);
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

TEST(LoginBrake, ASuccessClearsItsOwnPlacesFailuresOnly) {
  FakeClock clock;
  LoginBrake brake({.per_origin = 5, .per_name = 5, .per_address = 6}, clock.Now());
  for (int i = 0; i < 4; ++i) FailOnce(brake, "alice", "192.0.2.7");
  Succeed(brake, "alice", "192.0.2.7");
  // Alice's own failures there start again from none and count for nobody else...
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FailOnce(brake, "alice", "192.0.2.7"), 0);
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.7"));
  // ... while the four from before she logged in still count for the address (the success took
  // its own mark back): two more from unknown names, and the address takes no other newcomer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(FailOnce(brake, "bob", "192.0.2.7"), 0);
  EXPECT_GT(FailOnce(brake, "carol", "192.0.2.7"), 0);
  EXPECT_TRUE(Allowed(brake, "alice", "192.0.2.7"));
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

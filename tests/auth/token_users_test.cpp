// The guard's per-process view of the users that tokens name by id: what stands, and for how long
// an answer is kept, with a clock the test moves and a repository it controls.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "internal/services/auth/token_users.hpp"

namespace nookery::services::auth {
namespace {

using namespace std::chrono_literals;

struct Users final : interfaces::UserRepository {
  mutable std::mutex mutex;
  std::map<int64_t, models::UserTokenState> rows;
  mutable int reads = 0;

  void Set(int64_t id, std::string name, std::optional<int64_t> changed) {
    std::lock_guard lock(mutex);
    rows[id] = {.id = id, .username = std::move(name), .credentials_changed_at = changed};
  }
  Result<models::UserTokenState> GetTokenState(int64_t id) const override {
    std::lock_guard lock(mutex);
    ++reads;
    auto it = rows.find(id);
    if (it == rows.end()) return std::unexpected(Error::NoRows());
    return it->second;
  }
  Result<models::User> Get(std::string_view) const override { return std::unexpected(Error("unused")); }
  Result<int64_t> Add(std::string_view, std::string_view) const override { return std::unexpected(Error("unused")); }
  MaybeError Update(const models::UpdateUserRequest&) const override { return Error("unused"); }
  MaybeError UpdateCredentials(const models::UpdateUserRequest&, SysMicros) const override { return Error("unused"); }
  Result<std::vector<models::User>> GetAll() const override { return std::unexpected(Error("unused")); }
  Result<models::DeleteUserResult> Delete(int64_t) const override { return std::unexpected(Error("unused")); }
};

struct FakeClock {
  std::atomic<TokenUsers::Clock::rep> ticks{1};
  TokenUsers::Now Now() {
    return [this] { return TokenUsers::Clock::time_point(TokenUsers::Clock::duration(ticks.load())); };
  }
  void Advance(std::chrono::milliseconds d) {
    ticks += std::chrono::duration_cast<TokenUsers::Clock::duration>(d).count();
  }
};

bool Stands(const TokenUsers& t, int64_t uid, std::optional<std::string_view> name, std::optional<int64_t> iat) {
  auto r = t.Stands(uid, name, iat, false);
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->has_value());
  return r->value_or(false);
}

TEST(TokenUsers, WhatStands) {
  auto users = std::make_shared<Users>();
  users->Set(1, "alice", std::nullopt);
  users->Set(2, "bob", 1000);
  TokenUsers t(users);
  struct Case {
    const char* what;
    int64_t uid;
    std::optional<std::string_view> name;
    std::optional<int64_t> iat;
    bool stands;
  };
  const Case cases[] = {
      {"never changed", 1, "alice", 500, true},
      {"never changed, no issue time", 1, "alice", std::nullopt, true},
      {"no name claim", 1, std::nullopt, 500, true},
      {"another name", 1, "mallory", 500, false},
      {"no such user", 3, "alice", 500, false},
      {"issued after the change", 2, "bob", 1001, true},
      {"issued in the second of the change", 2, "bob", 1000, false},
      {"issued before the change", 2, "bob", 999, false},
      {"changed, no issue time", 2, "bob", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Stands(t, c.uid, c.name, c.iat), c.stands) << c.what;
}

TEST(TokenUsers, AnAnswerIsKeptForFiveSecondsUnlessForgotten) {
  auto users = std::make_shared<Users>();
  users->Set(1, "alice", std::nullopt);
  FakeClock clock;
  TokenUsers t(users, 5s, clock.Now());

  // Not known yet: a caller that must not block is told so.
  auto cached = t.Stands(1, "alice", 100, true);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->has_value());
  EXPECT_EQ(users->reads, 0);

  EXPECT_TRUE(Stands(t, 1, "alice", 100));
  // Changed by another instance: this one keeps its answer for up to five seconds, from its cache.
  users->Set(1, "alicia", 200);
  clock.Advance(4999ms);
  EXPECT_TRUE(Stands(t, 1, "alice", 100));
  EXPECT_TRUE(t.Stands(1, "alice", 100, true)->value_or(false));
  EXPECT_EQ(users->reads, 1);
  clock.Advance(1ms);
  EXPECT_FALSE(Stands(t, 1, "alice", 100));
  EXPECT_EQ(users->reads, 2);

  // Changed through this process: forgotten, so the next check reads again at once.
  EXPECT_TRUE(Stands(t, 1, "alicia", 201));
  users->Set(1, "alicia", 300);
  t.Forget(1);
  EXPECT_FALSE(Stands(t, 1, "alicia", 201));
  EXPECT_EQ(users->reads, 3);
}

}  // namespace
}  // namespace nookery::services::auth

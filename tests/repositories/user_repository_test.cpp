// Users: exact lookup by name, and the four shapes of update.

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using UserTest = RepositoryTest;

TEST_F(UserTest, AddAndExactLookup) {
  auto id = users->Add("alice", "$2a$10$hash");
  ASSERT_TRUE(id) << id.error().message();
  auto got = users->Get("alice");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, *id);
  EXPECT_EQ(got->username, "alice");
  EXPECT_EQ(got->password, "$2a$10$hash");
  EXPECT_EQ(got->created_at, got->updated_at);

  // Case, a leading or trailing space, a missing last letter and an empty string must all miss, so
  // the lookup may not fold case, trim or match by prefix.
  for (const char* other : {"Alice", " alice", "alice ", "alic", ""}) {
    auto miss = users->Get(other);
    ASSERT_FALSE(miss) << other;
    EXPECT_TRUE(miss.error().is_no_rows()) << other;
  }

  // Names are unique, so a login never has to pick among rows.
  auto twin = users->Add("alice", "other");
  ASSERT_FALSE(twin);
  EXPECT_TRUE(IsDuplicateKeyError(twin.error()));

  // Text that looks like SQL is only ever a value.
  const std::string odd = "x'); DROP TABLE \"user\"; --";
  ASSERT_TRUE(users->Add(odd, "h"));
  EXPECT_EQ(users->Get(odd)->username, odd);
}

TEST_F(UserTest, UpdateTouchesOnlyWhatIsSet) {
  struct Case {
    const char* name;
    std::optional<std::string> username;
    std::optional<std::string> password;
  };
  // The cases run in order on one row and build on each other: the name goes alice, bob, carol,
  // and the hash goes hash, new-hash, third-hash. `name` and `hash` carry the expected state from
  // one case to the next.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt},
      {"password", std::nullopt, "new-hash"},
      {"name", "bob", std::nullopt},
      {"both", "carol", "third-hash"},
  };
  auto id = users->Add("alice", "hash");
  ASSERT_TRUE(id);
  std::string name = "alice";
  std::string hash = "hash";
  auto before = users->Get(name);
  ASSERT_TRUE(before);
  for (const Case& c : cases) {
    ASSERT_FALSE(users->Update({.id = *id, .username = c.username, .password = c.password})) << c.name;
    if (c.username) name = *c.username;
    if (c.password) hash = *c.password;
    auto after = users->Get(name);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->id, *id) << c.name;
    EXPECT_EQ(after->password, hash) << c.name;
    EXPECT_EQ(after->created_at, before->created_at) << c.name;
    // Strictly later even when neither field is set, so an empty update still has to move the
    // time. `before` advances each round, so every update is compared with the one preceding it.
    EXPECT_GT(after->updated_at.utc(), before->updated_at.utc()) << c.name;
    before = after;
  }
  EXPECT_TRUE(users->Get("alice").error().is_no_rows());
  // No user has this id. The update still reports no error, and the lookup after it shows that no
  // row was created.
  EXPECT_FALSE(users->Update({.id = *id + 100, .username = "dave"}));
  EXPECT_TRUE(users->Get("dave").error().is_no_rows());
}

}  // namespace
}  // namespace nookery::repositories

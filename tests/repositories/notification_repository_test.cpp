// Reminders: one per thing, expiry by the database clock.

#include <algorithm>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using NotificationTest = RepositoryTest;

// Checks reminders against a real database: a thing has at most one, and the expired list is
// decided by the database clock and not the test's own. The tests add things first, since a
// reminder needs an existing one, then write dates relative to Now() and read them back. As with
// the other repositories, Add, Update and Delete return an error that tests false on success.
TEST_F(NotificationTest, AddGetUpdateDelete) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  EXPECT_TRUE(notifications->Get(lamp).error().is_no_rows());
  EXPECT_TRUE(notifications->Get(lamp + 100).error().is_no_rows());

  // Written with the client's offset, read back as the same instant.
  const SysMicros when = Now() + hours(24);
  // The offset changes how the time is written, not the instant: 12:00 UTC is 17:30 at +05:30, and
  // 12:00 UTC must come back.
  ASSERT_FALSE(notifications->Add(
      {.thing_id = lamp, .notification_date = Instant::WithFixedOffset(when, hours(5) + minutes(30))}));
  auto got = notifications->Get(lamp);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->thing_id, lamp);
  EXPECT_EQ(got->notification_date.utc(), when);
  EXPECT_EQ(got->created_at, got->updated_at);

  // A second reminder is a unique violation and leaves the first as it was.
  auto second = notifications->Add({.thing_id = lamp, .notification_date = Instant(when + hours(1))});
  ASSERT_TRUE(second);
  // The two kinds of error must be told apart: a second reminder breaks uniqueness, while an
  // unknown thing, further down, breaks the foreign key.
  EXPECT_TRUE(IsDuplicateKeyError(second));
  EXPECT_FALSE(IsFKViolationError(second));
  EXPECT_EQ(notifications->Get(lamp)->notification_date.utc(), when);

  auto unknown = notifications->Add({.thing_id = lamp + 100, .notification_date = Instant(when)});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(IsFKViolationError(unknown));
  EXPECT_FALSE(IsDuplicateKeyError(unknown));

  ASSERT_FALSE(notifications->Update({.thing_id = lamp, .notification_date = Instant(when + hours(2))}));
  auto changed = notifications->Get(lamp);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->notification_date.utc(), when + hours(2));
  EXPECT_EQ(changed->created_at, got->created_at);
  // An update moves updated_at forward and leaves created_at alone.
  EXPECT_GT(changed->updated_at.utc(), got->updated_at.utc());

  ASSERT_FALSE(notifications->Delete(lamp));
  EXPECT_TRUE(notifications->Get(lamp).error().is_no_rows());
  EXPECT_FALSE(notifications->Delete(lamp));
  // Updating a reminder that is gone succeeds without creating one, as the Get after it shows.
  EXPECT_FALSE(notifications->Update({.thing_id = lamp, .notification_date = Instant(when)}));
  EXPECT_TRUE(notifications->Get(lamp).error().is_no_rows());
}

TEST_F(NotificationTest, ExpiredListFollowsTheServerClock) {
  int64_t room = AddPlace("Room");
  int64_t hall = AddPlace("Hall");
  int64_t lamp = AddThing("Lamp", room);
  int64_t desk = AddThing("Desk", room);
  int64_t soon = AddThing("Soon", room);
  int64_t later = AddThing("Later", room);
  EXPECT_TRUE(notifications->GetExpired()->empty());

  // Two dates lie in the past and two ahead. Only "soon" is close enough to fall due during the
  // test, one second from now.
  const SysMicros now = Now();
  ASSERT_FALSE(notifications->Add({.thing_id = lamp, .notification_date = Instant(now - hours(2))}));
  ASSERT_FALSE(notifications->Add({.thing_id = desk, .notification_date = Instant(now - minutes(1))}));
  ASSERT_FALSE(notifications->Add({.thing_id = soon, .notification_date = Instant(now + seconds(1))}));
  ASSERT_FALSE(notifications->Add({.thing_id = later, .notification_date = Instant(now + minutes(1))}));

  // A machine too slow to read the list before "soon" is due moves it further ahead and reads again.
  auto expired = notifications->GetExpired();
  // Captures the variable by reference, so after a new read it searches the new list.
  auto listed = [&](int64_t thing) {
    return std::ranges::any_of(*expired, [&](const auto& n) { return n.thing_id == thing; });
  };
  // The margin doubles through 2, 4, 8, 16 and 32 seconds, then the loop gives up. The result is
  // tested before listed(), which dereferences it.
  for (int ahead = 2; expired && listed(soon) && ahead <= 32; ahead *= 2) {
    ASSERT_FALSE(notifications->Update({.thing_id = soon, .notification_date = Instant(Now() + seconds(ahead))}));
    expired = notifications->GetExpired();
  }
  ASSERT_TRUE(expired) << expired.error().message();
  ASSERT_EQ(expired->size(), 2u);
  EXPECT_EQ((*expired)[0].thing_id, desk);  // the most recently expired first
  EXPECT_EQ((*expired)[1].thing_id, lamp);
  EXPECT_EQ((*expired)[0].thing_title, "Desk");
  EXPECT_EQ((*expired)[0].place_id, room);
  EXPECT_EQ((*expired)[0].place_title, "Room");

  // Places as they are now; and a reminder enters the list merely by time passing.
  ASSERT_FALSE(links->UpdatePlace({.thing_id = desk, .place_id = hall}));
  // Waits until the database's own clock reaches the stored date; a sleep in the test would
  // measure a different clock.
  nookery::testing::PgCluster::Shared().AwaitDatabaseTime(
      dbname_, "SELECT notification_date FROM thing_notification WHERE thing_id = " + std::to_string(soon));
  expired = notifications->GetExpired();
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->size(), 3u);
  // "Soon" expired last and so leads, which moves the desk to second place, now with Hall as its
  // place.
  EXPECT_EQ((*expired)[0].thing_id, soon);
  EXPECT_EQ((*expired)[1].place_id, hall);
  EXPECT_EQ((*expired)[1].place_title, "Hall");
}

TEST_F(NotificationTest, ReminderOfAThingWithoutPlaceIsListed) {
  auto loose = things->Add({.title = "Loose"});
  ASSERT_TRUE(loose);
  ASSERT_FALSE(notifications->Add({.thing_id = *loose, .notification_date = Instant(Now() - hours(1))}));
  auto expired = notifications->GetExpired();
  ASSERT_TRUE(expired) << expired.error().message();
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_EQ((*expired)[0].thing_title, "Loose");
  // A missing place reads as id 0 and an empty title, and the reminder is still listed.
  EXPECT_EQ((*expired)[0].place_id, 0);
  EXPECT_EQ((*expired)[0].place_title, "");
}

}  // namespace
}  // namespace nookery::repositories

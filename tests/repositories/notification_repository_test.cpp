// Reminders: one per thing, expiry by the database clock.

#include <algorithm>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using NotificationTest = RepositoryTest;

TEST_F(NotificationTest, AddGetUpdateDelete) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  EXPECT_TRUE(notifications->Get(lamp).error().is_no_rows());
  EXPECT_TRUE(notifications->Get(lamp + 100).error().is_no_rows());

  // Written with the client's offset, read back as the same instant.
  const SysMicros when = Now() + hours(24);
  ASSERT_FALSE(notifications->Add(
      {.ThingID = lamp, .NotificationDate = Instant::WithFixedOffset(when, hours(5) + minutes(30))}));
  auto got = notifications->Get(lamp);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ThingID, lamp);
  EXPECT_EQ(got->NotificationDate.utc(), when);
  EXPECT_EQ(got->CreatedAt, got->UpdatedAt);

  // A second reminder is a unique violation and leaves the first as it was.
  auto second = notifications->Add({.ThingID = lamp, .NotificationDate = Instant(when + hours(1))});
  ASSERT_TRUE(second);
  EXPECT_TRUE(IsDuplicateKeyError(second));
  EXPECT_FALSE(IsFKViolationError(second));
  EXPECT_EQ(notifications->Get(lamp)->NotificationDate.utc(), when);

  auto unknown = notifications->Add({.ThingID = lamp + 100, .NotificationDate = Instant(when)});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(IsFKViolationError(unknown));
  EXPECT_FALSE(IsDuplicateKeyError(unknown));

  ASSERT_FALSE(notifications->Update({.ThingID = lamp, .NotificationDate = Instant(when + hours(2))}));
  auto changed = notifications->Get(lamp);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->NotificationDate.utc(), when + hours(2));
  EXPECT_EQ(changed->CreatedAt, got->CreatedAt);
  EXPECT_GT(changed->UpdatedAt.utc(), got->UpdatedAt.utc());

  ASSERT_FALSE(notifications->Delete(lamp));
  EXPECT_TRUE(notifications->Get(lamp).error().is_no_rows());
  EXPECT_FALSE(notifications->Delete(lamp));
  EXPECT_FALSE(notifications->Update({.ThingID = lamp, .NotificationDate = Instant(when)}));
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

  const SysMicros now = Now();
  ASSERT_FALSE(notifications->Add({.ThingID = lamp, .NotificationDate = Instant(now - hours(2))}));
  ASSERT_FALSE(notifications->Add({.ThingID = desk, .NotificationDate = Instant(now - minutes(1))}));
  ASSERT_FALSE(notifications->Add({.ThingID = soon, .NotificationDate = Instant(now + seconds(1))}));
  ASSERT_FALSE(notifications->Add({.ThingID = later, .NotificationDate = Instant(now + minutes(1))}));

  // A machine too slow to read the list before "soon" is due moves it further ahead and reads again.
  auto expired = notifications->GetExpired();
  auto listed = [&](int64_t thing) {
    return std::ranges::any_of(*expired, [&](const auto& n) { return n.ThingID == thing; });
  };
  for (int ahead = 2; expired && listed(soon) && ahead <= 32; ahead *= 2) {
    ASSERT_FALSE(notifications->Update({.ThingID = soon, .NotificationDate = Instant(Now() + seconds(ahead))}));
    expired = notifications->GetExpired();
  }
  ASSERT_TRUE(expired) << expired.error().message();
  ASSERT_EQ(expired->size(), 2u);
  EXPECT_EQ((*expired)[0].ThingID, desk);  // the most recently expired first
  EXPECT_EQ((*expired)[1].ThingID, lamp);
  EXPECT_EQ((*expired)[0].ThingTitle, "Desk");
  EXPECT_EQ((*expired)[0].PlaceID, room);
  EXPECT_EQ((*expired)[0].PlaceTitle, "Room");

  // Places as they are now; and a reminder enters the list merely by time passing.
  ASSERT_FALSE(links->UpdatePlace({.ThingID = desk, .PlaceID = hall}));
  nookery::testing::PgCluster::Shared().AwaitDatabaseTime(
      dbname_, "SELECT notification_date FROM thing_notification WHERE thing_id = " + std::to_string(soon));
  expired = notifications->GetExpired();
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->size(), 3u);
  EXPECT_EQ((*expired)[0].ThingID, soon);
  EXPECT_EQ((*expired)[1].PlaceID, hall);
  EXPECT_EQ((*expired)[1].PlaceTitle, "Hall");
}

TEST_F(NotificationTest, ReminderOfAThingWithoutPlaceIsListed) {
  auto loose = things->Add({.Title = "Loose"});
  ASSERT_TRUE(loose);
  ASSERT_FALSE(notifications->Add({.ThingID = *loose, .NotificationDate = Instant(Now() - hours(1))}));
  auto expired = notifications->GetExpired();
  ASSERT_TRUE(expired) << expired.error().message();
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_EQ((*expired)[0].ThingTitle, "Loose");
  EXPECT_EQ((*expired)[0].PlaceID, 0);
  EXPECT_EQ((*expired)[0].PlaceTitle, "");
}

}  // namespace
}  // namespace nookery::repositories

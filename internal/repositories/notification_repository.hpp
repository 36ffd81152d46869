/*
 * Holds the SQL for reminders and the class that runs it, with thing_id as the key instead of a
 * separate reminder id. Add and Update do not stand in for each other: one inserts, the other
 * changes an existing row. GetExpired joins the titles of the thing and its place to the reminder,
 * while Get returns the bare row.
 */
#pragma once
// Reminders, at most one per thing (ThingNotificationRepository).

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace thing_notification_sql {
inline constexpr std::string_view kGet =
    "SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1";
// The plain JOIN requires the thing; the LEFT JOINs keep a reminder without a place, with NULL for
// p.id and p.title. The comparison is strict, so a date equal to $1 is not yet expired.
inline constexpr std::string_view kGetExpired =
    "SELECT n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, p.id, p.title "
    "FROM thing_notification n JOIN thing t ON t.id = n.thing_id LEFT JOIN place_thing pt ON pt.thing_id = n.thing_id "
    "LEFT JOIN place p ON p.id = pt.place_id WHERE n.notification_date < $1 ORDER BY n.notification_date DESC";
inline constexpr std::string_view kAdd = "INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)";
// Changes nothing when the thing has no reminder, and leaves created_at alone. The thing's id is
// $3 here but $1 in kAdd.
inline constexpr std::string_view kUpdate =
    "UPDATE thing_notification SET notification_date = $1, updated_at = $2 WHERE thing_id = $3";
inline constexpr std::string_view kDelete = "DELETE FROM thing_notification WHERE thing_id = $1";
}  // namespace thing_notification_sql

class ThingNotificationRepository final : public interfaces::ThingNotificationRepository {
 public:
  explicit ThingNotificationRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::ThingNotification> Get(int64_t thing_id) const override;
  Result<std::vector<models::ExtThingNotification>> GetExpired() const override;
  MaybeError Add(const models::AddThingNotificationRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Update(const models::UpdateThingNotificationRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Delete(int64_t thing_id, db::Transaction* tx = nullptr) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

#include "internal/repositories/notification_repository.hpp"

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

Result<models::ThingNotification> ThingNotificationRepository::Get(int64_t thing_id) const {
  return db::ReadOne<models::ThingNotification>(
      Exec(*db_, nullptr, thing_notification_sql::kGet, {Param::Int(thing_id)}),
      [](Scanner& s, models::ThingNotification& n) {
        s.Int(n.thing_id).Timestamp(n.notification_date).Timestamp(n.created_at).Timestamp(n.updated_at);
      });
}

// "NOW()" is read by the server as the statement's transaction start, so expiry follows the
// database clock. A reminder whose thing has lost its place link still comes back, with place
// 0 and an empty place title, rather than failing the whole list.
Result<std::vector<models::ExtThingNotification>> ThingNotificationRepository::GetExpired() const {
  return db::ReadList<models::ExtThingNotification>(
      Exec(*db_, nullptr, thing_notification_sql::kGetExpired, {Param::Text("NOW()")}),
      [](Scanner& s, models::ExtThingNotification& n) {
        std::optional<int64_t> place_id;
        std::optional<std::string> place_title;
        s.Int(n.thing_id)
            .Timestamp(n.notification_date)
            .Timestamp(n.created_at)
            .Timestamp(n.updated_at)
            .Text(n.thing_title)
            .NullableInt(place_id)
            .NullableText(place_title);
        n.place_id = place_id.value_or(0);
        n.place_title = place_title.value_or("");
      });
}

MaybeError ThingNotificationRepository::Add(const models::AddThingNotificationRequest& req,
                                            db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_notification_sql::kAdd,
                   {Param::Int(req.thing_id), Param::Timestamp(req.notification_date)});
}

MaybeError ThingNotificationRepository::Update(const models::UpdateThingNotificationRequest& req,
                                               db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_notification_sql::kUpdate,
                   {Param::Timestamp(req.notification_date), Param::Text("NOW()"), Param::Int(req.thing_id)});
}

MaybeError ThingNotificationRepository::Delete(int64_t thing_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_notification_sql::kDelete, {Param::Int(thing_id)});
}

}  // namespace nookery::repositories

/*
 * Two read-only handlers over the notification repository, which they hold by reference, so it
 * must outlive them. One answers a single thing's notification, the other the expired list, both
 * converted with the caller's zone.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/dto/reminder.hpp"

namespace nookery::api::v1::notification {

http::Handler GetThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto notification = notifications.Get(*thing_id);
    // Get's error goes to NotFound here, not to MissingIs400 as in the update and delete handlers.
    if (!notification) return common::NotFound(notification.error());
    return common::Ok(ctx, dto::ConvertToThingNotificationResponseDTO(*notification, ctx.zone()));
  };
}

http::Handler GetExpiredThingNotificationsHandler(const interfaces::ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> MaybeError {
    auto expired = notifications.GetExpired();
    if (!expired) return common::Failed(expired.error());
    return common::Ok(ctx, dto::ThingNotificationsExtResponse{dto::ConvertToThingNotificationsExtResponseDTO(*expired, ctx.zone())});
  };
}

}  // namespace nookery::api::v1::notification

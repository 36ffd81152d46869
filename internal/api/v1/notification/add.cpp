#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/dto/reminder.hpp"

namespace nookery::api::v1::notification {

http::Handler AddThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddThingNotificationRequest>(ctx);
    if (!body) return body.error();
    // The date is read before anything is written.
    auto req = dto::ConvertToAddThingNotificationRequestModel(*body);
    if (!req) return HttpError(400, req.error().message());
    // The table's keys decide: a second one is a unique violation, an unknown thing a foreign-key
    // violation. No look-up first, so two adds at once cannot both pass.
    if (auto err = notifications.Add(*req)) {
      if (err->is_foreign_key_violation() || err->is_unique_violation()) return HttpError(400, "");
      return common::Failed(*err);
    }
    auto notification = notifications.Get(body->thing_id);
    if (!notification) return common::Failed(notification.error());
    return common::Ok(ctx, dto::ConvertToThingNotificationResponseDTO(*notification, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::notification

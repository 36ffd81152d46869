/*
 * Changes an existing notification and answers it as stored. The path id and body are read, the
 * row's existence is checked, and the request is converted, written and read back; each step
 * returns its error at once, so nothing is written unless the earlier ones passed.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/dto/reminder.hpp"

namespace nookery::api::v1::notification {

http::Handler UpdateThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto body = common::ReadBody<dto::UpdateThingNotificationRequest>(ctx);
    if (!body) return body.error();
    if (auto existing = notifications.Get(*thing_id); !existing) return MissingIs400(existing.error());
    // The id comes from the path, and a failed conversion is answered as 400 with its own message.
    auto req = dto::ConvertToUpdateThingNotificationRequestModel(*thing_id, *body);
    if (!req) return HttpError(400, req.error().message());
    if (auto err = notifications.Update(*req)) return common::Failed(*err);
    // Not bound to the check above: one removed in between fails here with 500.
    auto notification = notifications.Get(*thing_id);
    if (!notification) return common::Failed(notification.error());
    return common::Ok(ctx, dto::ConvertToThingNotificationResponseDTO(*notification, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::notification

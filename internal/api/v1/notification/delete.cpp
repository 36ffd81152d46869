/*
 * Removes a thing's notification in two repository steps: Get runs first, so that a missing row is
 * answered with 400, and only then does Delete write. A failing Delete goes through common::Failed
 * instead.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::notification {

http::Handler DeleteThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications) {
  return [&notifications](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto existing = notifications.Get(*thing_id); !existing) return MissingIs400(existing.error());
    if (auto err = notifications.Delete(*thing_id)) return common::Failed(*err);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::notification

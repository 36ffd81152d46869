#include "internal/api/v1/notification/notification.hpp"
#include "internal/helpers/path_id.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::notification {

http::Handler DeleteThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    const interfaces::ThingNotificationRepository& reminders = container->GetThingNotificationRepository();
    if (auto existing = reminders.Get(*thing_id); !existing) {
      if (existing.error().is_no_rows()) return HttpError(400, "");
      return HttpError(500, existing.error().message());
    }
    if (auto err = reminders.Delete(*thing_id)) return HttpError(500, err->message());
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::notification

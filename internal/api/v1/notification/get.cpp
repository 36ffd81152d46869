#include "internal/api/v1/notification/notification.hpp"
#include "internal/helpers/path_id.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::notification {

http::Handler GetThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto reminder = container->GetThingNotificationRepository().Get(*thing_id);
    if (!reminder) {
      if (reminder.error().is_no_rows()) return HttpError(404, "");
      return HttpError(500, reminder.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToThingNotificationResponseDTO(
                      helpers::ApplyLocation(ctx, *reminder))));
    return std::nullopt;
  };
}

http::Handler GetExpiredThingNotificationsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto expired = container->GetThingNotificationRepository().GetExpired();
    if (!expired) return HttpError(500, expired.error().message());
    dto::ThingNotificationsExtResponse body{
        mappers::ConvertToThingNotificationsExtResponseDTO(helpers::ApplyLocation(ctx, *expired))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::notification

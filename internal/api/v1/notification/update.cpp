#include "internal/api/v1/notification/notification.hpp"
#include "internal/helpers/path_id.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/dto/tag_notification.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::notification {

http::Handler UpdateThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto body = json::ParseBody<dto::UpdateThingNotificationRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    const interfaces::ThingNotificationRepository& reminders = container->GetThingNotificationRepository();
    if (auto existing = reminders.Get(*thing_id); !existing) {
      if (existing.error().is_no_rows()) return HttpError(400, "");
      return HttpError(500, existing.error().message());
    }
    auto req = mappers::ConvertToUpdateThingNotificationRequestModel(*thing_id, *body);
    if (!req) return HttpError(400, req.error().message());
    if (auto err = reminders.Update(*req)) return HttpError(500, err->message());

    // Not bound to the check above: a reminder removed in between fails here with 500.
    auto reminder = reminders.Get(*thing_id);
    if (!reminder) return HttpError(500, reminder.error().message());
    ctx.Json(200, dto::ToJson(mappers::ConvertToThingNotificationResponseDTO(
                      helpers::ApplyLocation(ctx, *reminder))));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::notification

#include "internal/api/v1/notification/notification.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/dto/tag_notification.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"
#include "internal/repositories/common.hpp"

namespace nookery::api::v1::notification {

http::Handler AddThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::AddThingNotificationRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }
    // The date is read before anything is written.
    auto req = mappers::ConvertToAddThingNotificationRequestModel(*body);
    if (!req) return HttpError(400, req.error().message());

    const interfaces::ThingNotificationRepository& reminders = container->GetThingNotificationRepository();
    // The table's keys decide: a second reminder is a unique violation, an unknown thing a
    // foreign-key violation. No look-up first, so two adds at once cannot both pass.
    if (auto err = reminders.Add(*req)) {
      if (repositories::IsFKViolationError(*err) || repositories::IsDuplicateKeyError(*err)) {
        return HttpError(400, "");
      }
      return HttpError(500, err->message());
    }
    auto reminder = reminders.Get(body->ThingID);
    if (!reminder) return HttpError(500, reminder.error().message());
    ctx.Json(200, dto::ToJson(mappers::ConvertToThingNotificationResponseDTO(
                      helpers::ApplyLocation(ctx, *reminder))));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::notification

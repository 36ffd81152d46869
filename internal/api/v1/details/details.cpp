#include "internal/api/v1/details/details.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <sstream>

#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/helpers/path_id.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"
#include "internal/repositories/common.hpp"

namespace nookery::api::v1::details {

namespace {

// 404 {} when the thing does not exist (or is not kept anywhere, which hides it everywhere else).
MaybeError RequireThing(const interfaces::ServiceProvider& container, int64_t thing_id) {
  auto thing = container.GetThingRepository().Get(thing_id);
  if (thing) return std::nullopt;
  if (thing.error().is_no_rows()) return HttpError(404, "");
  return HttpError(500, thing.error().message());
}

// The value of one query parameter, undecoded (the values this route takes need no decoding).
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

http::Handler GetThingDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto err = RequireThing(*container, *thing_id)) return err;
    auto stored = container->GetThingDetailsRepository().GetDetails(*thing_id);
    if (!stored) return HttpError(500, stored.error().message());
    models::ThingDetails details = stored->value_or(models::ThingDetails{});
    details.ThingID = *thing_id;
    ctx.Json(200, DetailsJson(details));
    return std::nullopt;
  };
}

http::Handler PutThingDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto err = json::CheckJsonContentType(ctx.request())) return HttpError(400, err->message());
    auto details = ParseDetails(ctx.request().body);
    if (!details) return HttpError(400, details.error().message());
    details->ThingID = *thing_id;
    if (auto err = RequireThing(*container, *thing_id)) return err;
    const auto& repo = container->GetThingDetailsRepository();
    if (auto err = repo.PutDetails(*details)) {
      // The thing went away since the check.
      if (repositories::IsFKViolationError(*err)) return HttpError(404, "");
      return HttpError(500, err->message());
    }
    auto stored = repo.GetDetails(*thing_id);
    if (!stored) return HttpError(500, stored.error().message());
    if (!*stored) return HttpError(404, "");
    ctx.Json(200, DetailsJson(**stored));
    return std::nullopt;
  };
}

http::Handler RemindFromDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    const auto on = QueryValue(ctx.request().query, "on");
    if (!on || (*on != "warranty_until" && *on != "lent_until")) {
      return HttpError(400, "Say which date becomes the reminder: ?on=warranty_until or ?on=lent_until.");
    }
    if (auto err = RequireThing(*container, *thing_id)) return err;
    auto stored = container->GetThingDetailsRepository().GetDetails(*thing_id);
    if (!stored) return HttpError(500, stored.error().message());
    const std::optional<std::string> day =
        !*stored ? std::nullopt : (*on == "warranty_until" ? (*stored)->WarrantyUntil : (*stored)->LentUntil);
    if (!day) return HttpError(400, "The thing has no " + std::string(*on) + " date to remind of.");

    // 09:00 of that day where the caller is.
    const date::time_zone* zone = helpers::RequestZone(ctx);
    if (zone == nullptr) zone = helpers::LookupZone("UTC");
    date::local_days local_day;
    {
      std::istringstream in(*day);
      in >> date::parse("%F", local_day);
      if (in.fail()) return HttpError(500, "stored date unreadable: " + *day);
    }
    const auto at = zone->to_sys(local_day + std::chrono::hours(9), date::choose::earliest);
    const Instant when(date::floor<std::chrono::microseconds>(at));

    const auto& reminders = container->GetThingNotificationRepository();
    auto existing = reminders.Get(*thing_id);
    if (!existing && !existing.error().is_no_rows()) return HttpError(500, existing.error().message());
    bool has_reminder = existing.has_value();
    MaybeError written;
    if (!has_reminder) {
      written = reminders.Add(models::AddThingNotificationRequest{.ThingID = *thing_id, .NotificationDate = when});
      if (repositories::IsDuplicateKeyError(written)) {
        // Another request added one in between: change that one instead.
        written.reset();
        has_reminder = true;
      } else if (repositories::IsFKViolationError(written)) {
        return HttpError(404, "");
      }
    }
    if (has_reminder) {
      written =
          reminders.Update(models::UpdateThingNotificationRequest{.ThingID = *thing_id, .NotificationDate = when});
    }
    if (written) return HttpError(500, written->message());
    auto reminder = reminders.Get(*thing_id);
    if (!reminder) return HttpError(500, reminder.error().message());
    ctx.Json(200, dto::ToJson(mappers::ConvertToThingNotificationResponseDTO(helpers::ApplyLocation(ctx, *reminder))));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::details

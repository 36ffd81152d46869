/*
 * Serves the details recorded for a thing and turns one of their dates into a reminder. Each
 * handler settles what the request itself says first, then asks RequireThing whether the thing
 * exists, and only then uses the details repository, so a malformed request fails before any
 * storage call. The reminder route goes on from the stored record through ReminderTime to the
 * notification service. The handlers capture the repositories by reference, so these must outlive
 * them.
 */
#include "internal/api/v1/details/details.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <sstream>

#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/reminder.hpp"
#include "internal/middleware/timezone/timezone.hpp"
#include "internal/reminders/repeat.hpp"
#include "internal/json/body.hpp"
#include "internal/services/reminders/notifications.hpp"

namespace nookery::api::v1::details {

namespace {

// 404 {} when the thing does not exist (or is not kept anywhere, which hides it everywhere else).
MaybeError RequireThing(const interfaces::ThingRepository& things, int64_t thing_id) {
  auto thing = things.Get(thing_id);
  if (thing) return std::nullopt;
  if (thing.error().is_no_rows()) return HttpError(404, "");
  return HttpError(500, thing.error().message());
}

// The value of one query parameter, undecoded (the values this route takes need no decoding).
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  // The first match wins, and the returned view points into the query text, so it is valid only as
  // long as that text. For "a=1&on=lent_until" and "on", the first pair fails, the query shrinks
  // to "on=lent_until", and "lent_until" is returned.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Without '=' the whole pair is the name, so a bare "on" gives an empty value, distinct from
    // the nullopt of an absent parameter.
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Needed to end the loop: npos + 1 wraps to 0, so the last pair would be removed by nothing
    // and read forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// 09:00 of the stored date `on` names, where the caller is; 400 with a sentence when the thing has
// no such date.
Result<Instant> ReminderTime(const http::Context& ctx, const std::optional<models::ThingDetails>& stored,
                             std::string_view on) {
  // Any name other than warranty_until selects lent_until, so the caller must have checked `on`
  // already.
  const std::optional<std::string> day =
      !stored ? std::nullopt : (on == "warranty_until" ? stored->warranty_until : stored->lent_until);
  if (!day) return std::unexpected(HttpError(400, "The thing has no " + std::string(on) + " date to remind of."));
  const date::time_zone* zone = ctx.zone();
  if (zone == nullptr) zone = middleware::timezone::LookupZone("UTC");
  date::local_days local_day;
  std::istringstream in(*day);
  in >> date::parse("%F", local_day);
  // The text comes from storage, not from the request, hence a 500 rather than a 400.
  if (in.fail()) return std::unexpected(HttpError(500, "stored date unreadable: " + *day));
  // The nine hours are added to the local date before the zone is applied, so a clock change
  // during the night does not move the reminder off 09:00.
  return Instant(nookery::reminders::WallClockInstant(local_day + std::chrono::hours(9), zone));
}

}  // namespace

http::Handler GetThingDetailsHandler(const interfaces::ThingRepository& things,
                                     const interfaces::ThingDetailsRepository& details) {
  return [&things, &details](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto err = RequireThing(things, *thing_id)) return err;
    auto stored = details.GetDetails(*thing_id);
    if (!stored) return common::Failed(stored.error());
    // The outer result tells a failed read, the inner optional a thing with no record yet; the
    // latter is answered with defaults, which need the id set below.
    models::ThingDetails record = stored->value_or(models::ThingDetails{});
    record.thing_id = *thing_id;
    ctx.Json(200, DetailsJson(record));
    return std::nullopt;
  };
}

http::Handler PutThingDetailsHandler(const interfaces::ThingRepository& things,
                                     const interfaces::ThingDetailsRepository& details) {
  return [&things, &details](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto err = common::CheckJsonContentType(ctx.request())) return HttpError(400, err->message());
    auto record = ParseDetails(ctx.request().body);
    if (!record) return HttpError(400, record.error().message());
    // The path decides which thing is written, whatever the parsed record holds.
    record->thing_id = *thing_id;
    if (auto err = RequireThing(things, *thing_id)) return err;
    if (auto err = details.PutDetails(*record)) {
      // The thing went away since the check.
      return err->is_foreign_key_violation() ? HttpError(404, "") : common::Failed(*err);
    }
    auto stored = details.GetDetails(*thing_id);
    if (!stored) return common::Failed(stored.error());
    // The write succeeded but the record is gone again by this read, so the answer is the same as
    // for a missing thing.
    if (!*stored) return HttpError(404, "");
    ctx.Json(200, DetailsJson(**stored));
    return std::nullopt;
  };
}

http::Handler RemindFromDetailsHandler(const interfaces::ThingRepository& things,
                                       const interfaces::ThingDetailsRepository& details,
                                       const interfaces::ThingNotificationRepository& notifications) {
  return [&things, &details, &notifications](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    const auto on = QueryValue(ctx.request().query, "on");
    // The comparison is with undecoded text, so a percent-encoded spelling of either name is
    // refused too.
    if (!on || (*on != "warranty_until" && *on != "lent_until")) {
      return HttpError(400, "Say which date becomes the reminder: ?on=warranty_until or ?on=lent_until.");
    }
    if (auto err = RequireThing(things, *thing_id)) return err;
    auto stored = details.GetDetails(*thing_id);
    if (!stored) return common::Failed(stored.error());
    // The time is worked out before the notification is set, so a missing or unreadable date
    // leaves any existing reminder as it was.
    auto when = ReminderTime(ctx, *stored, *on);
    if (!when) return when.error();
    auto notification = services::reminders::SetNotificationDate(notifications, *thing_id, *when);
    if (!notification) return notification.error();
    return common::Ok(ctx, dto::ConvertToThingNotificationResponseDTO(*notification, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::details

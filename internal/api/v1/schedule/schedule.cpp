/*
 * Handles repeat rules, marking a reminder done and listing the reminders ahead. Input is checked
 * in full before a repository is asked to write: ParseSchedule turns the JSON body into a model,
 * ReadDays takes the window from the query string, and the handlers answer their errors as 400.
 * The repositories are captured by reference, so they must outlive the handlers.
 */
#include "internal/api/v1/schedule/schedule.hpp"

#include <chrono>

#include <date/tz.h>
#include <fmt/format.h>

#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/reminder.hpp"
#include "internal/dto/schedule.hpp"
#include "internal/middleware/timezone/timezone.hpp"
#include "internal/json/body.hpp"
#include "internal/json/decode.hpp"
#include "internal/reminders/repeat.hpp"
#include "internal/services/reminders/notifications.hpp"

namespace nookery::api::v1::schedule {

namespace {

SysMicros Now() { return date::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// nullopt means the thing exists. A missing row (404) is kept apart from a storage failure (500),
// so the caller can return the result as it is.
MaybeError RequireThing(const interfaces::ThingRepository& things, int64_t thing_id) {
  auto thing = things.Get(thing_id);
  if (thing) return std::nullopt;
  if (thing.error().is_no_rows()) return HttpError(404, "");
  return HttpError(500, thing.error().message());
}

// The zone name of the Timezone header when it names a zone, else UTC.
std::string CallerZoneName(const http::Context& ctx) {
  const auto& name = ctx.zone_name();
  // The name counts only if the zone itself was resolved too. "Local" becomes UTC here and again
  // in ParseSchedule, so this route does not store that name.
  if (!name || name->empty() || ctx.zone() == nullptr || *name == "Local") return "UTC";
  return *name;
}

// The caller's zone is set first and a "timezone" member overrides it. Keys match in any letter
// case, an unknown key is refused, and the two flags let a missing "every" or "unit" be reported
// after the loop. thing_id is left for the caller to fill in.
Result<models::ThingSchedule> ParseSchedule(std::string_view body, const http::Context& ctx) {
  auto object = json::DecodeObject(body, json::DecodeMode::kWhole, "ThingSchedule");
  if (!object) return std::unexpected(object.error());
  models::ThingSchedule out;
  out.timezone = CallerZoneName(ctx);
  bool has_every = false, has_unit = false;
  for (const auto& member : *object) {
    const std::string key(member.key());
    const auto& v = member.value();
    if (http::EqualsIgnoreCase(key, "every")) {
      // The type is tested before get_int64 is called, so "every": "2" in quotes is refused, as
      // are zero and negative numbers.
      if (!v.is_int64() || v.get_int64() < 1 || v.get_int64() > reminders::kMaxEvery) {
        return std::unexpected(
            Error(fmt::format("\"every\" must be a whole number from 1 to {}.", reminders::kMaxEvery)));
      }
      out.every = v.get_int64();
      has_every = true;
    } else if (http::EqualsIgnoreCase(key, "unit")) {
      if (!v.is_string() || !reminders::ParseUnit(std::string_view(v.get_string()))) {
        return std::unexpected(Error("\"unit\" must be one of \"days\", \"weeks\", \"months\" and \"years\"."));
      }
      out.unit = std::string(v.get_string());
      has_unit = true;
    } else if (http::EqualsIgnoreCase(key, "timezone")) {
      // An unknown zone is refused here, before it can be stored in a rule.
      if (!v.is_string() || v.get_string().empty() || middleware::timezone::LookupZone(std::string_view(v.get_string())) == nullptr) {
        return std::unexpected(Error("\"timezone\" must name a time zone such as \"Europe/Berlin\"."));
      }
      out.timezone = std::string(v.get_string());
      if (out.timezone == "Local") out.timezone = "UTC";
    } else {
      return std::unexpected(Error(fmt::format("\"{}\" is not part of a repeat rule; it takes \"every\" and \"unit\".", key)));
    }
  }
  if (!has_every) return std::unexpected(Error("\"every\" is missing: say how many units lie between two dates."));
  if (!has_unit) return std::unexpected(Error("\"unit\" is missing: one of \"days\", \"weeks\", \"months\" and \"years\"."));
  return out;
}

// Takes the first "days" field and ignores the others: "a=1&days=7" skips "a" and gives 7, and a
// query without the field gives the default. Names are compared as written, without
// percent-decoding.
Result<int64_t> ReadDays(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == "days") {
      auto n = common::ParseDecimal(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!n || *n < 0 || *n > kMaxUpcomingDays) {
        return std::unexpected(Error(fmt::format("\"days\" must be a whole number from 0 to {}.", kMaxUpcomingDays)));
      }
      return *n;
    }
    // The last pair has no & after it. Without this exit amp + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return kDefaultUpcomingDays;
}

}  // namespace

http::Handler GetThingScheduleHandler(const interfaces::ThingDetailsRepository& details) {
  return [&details](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto schedule = details.GetSchedule(*thing_id);
    if (!schedule) return common::NotFound(schedule.error());
    return common::Ok(ctx, dto::ConvertToThingScheduleResponseDTO(*schedule));
  };
}

// The body is parsed before the thing is looked up, so a bad rule for an unknown thing is 400 and
// not 404. After the write the rule is read back, and the answer shows what was stored.
http::Handler PutThingScheduleHandler(const interfaces::ThingRepository& things,
                                      const interfaces::ThingDetailsRepository& details) {
  return [&things, &details](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    if (auto err = common::CheckJsonContentType(ctx.request())) return HttpError(400, err->message());
    auto schedule = ParseSchedule(ctx.request().body, ctx);
    if (!schedule) return HttpError(400, schedule.error().message());
    schedule->thing_id = *thing_id;
    if (auto err = RequireThing(things, *thing_id)) return err;
    if (auto err = details.PutSchedule(*schedule)) {
      // The thing can be deleted between RequireThing and this write; the foreign key then fails,
      // and the answer is the same 404 the check would have given.
      return err->is_foreign_key_violation() ? HttpError(404, "") : common::Failed(*err);
    }
    auto stored = details.GetSchedule(*thing_id);
    if (!stored) return common::NotFound(stored.error());
    return common::Ok(ctx, dto::ConvertToThingScheduleResponseDTO(*stored));
  };
}

http::Handler DeleteThingScheduleHandler(const interfaces::ThingDetailsRepository& details) {
  return [&details](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto removed = details.DeleteSchedule(*thing_id);
    if (!removed) return common::Failed(removed.error());
    // A false value is not a failure: it means there was no rule to remove.
    if (!*removed) return HttpError(404, "");
    ctx.Json(200, "{}");
    return std::nullopt;
  };
}

http::Handler MarkReminderDoneHandler(const interfaces::UnitOfWork& work, const interfaces::ThingRepository& things,
                                      const interfaces::ThingDetailsRepository& details,
                                      const interfaces::ThingNotificationRepository& notifications) {
  return [&work, &things, &details, &notifications](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto moved = services::reminders::MarkDone(work, things, details, notifications, *thing_id, Now());
    if (!moved) return moved.error();
    // The result has two layers: the outer one holds an error, the inner one is empty when the
    // reminder was removed and otherwise holds the moved one, hence the double dereference below.
    if (!*moved) {
      ctx.Json(200, "{}");
      return std::nullopt;
    }
    return common::Ok(ctx, dto::ConvertToThingNotificationResponseDTO(**moved, ctx.zone()));
  };
}

http::Handler GetUpcomingRemindersHandler(const interfaces::ThingDetailsRepository& details) {
  return [&details](http::Context& ctx) -> MaybeError {
    auto days = ReadDays(ctx.request().query);
    if (!days) return HttpError(400, days.error().message());
    // The clock is read once so that both bounds share it. A day is 24 hours here: days=30 ends
    // exactly 720 hours after now, whatever clock changes the caller's zone has.
    const SysMicros now = Now();
    auto list = details.GetReminders(Instant(now), Instant(now + date::days(*days)));
    if (!list) return common::Failed(list.error());
    return common::Ok(ctx, dto::ConvertToUpcomingRemindersResponseDTO(*list, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::schedule

/*
 * Carries reminders in both directions: stored records become response records and then JSON text,
 * and request bodies become repository requests. On the way out the mappers turn each date into
 * text, so the writers and ToJson need no time zone. On the way in the date text is parsed, and a
 * parse failure is returned as the error in place of a request.
 */
#include "internal/dto/reminder.hpp"

#include <utility>

#include "internal/core/rfc3339.hpp"
#include "internal/dto/render.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const ThingNotificationResponse& r) {
  w.BeginObject();
  w.Key<"id">().Int(r.id);
  detail::WriteDate(w.Key<"notification_date">(), r.notification_date);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  detail::WriteDate(w.Key<"updated_at">(), r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationExtResponse& r) {
  w.BeginObject();
  w.Key<"thing_id">().Int(r.thing_id);
  w.Key<"place_id">().Int(r.place_id);
  w.Key<"thing_title">().String(r.thing_title);
  w.Key<"place_title">().String(r.place_title);
  detail::WriteDate(w.Key<"notification_date">(), r.notification_date);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  detail::WriteDate(w.Key<"updated_at">(), r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationsExtResponse& r) {
  w.BeginObject().Key<"notifications">();
  detail::WriteList(w, r.notifications);
  w.EndObject();
}

// The record holds an integer and dates but no titles, so a constant estimate is enough.
std::string ToJson(const ThingNotificationResponse& r) { return detail::Render(r, detail::kRecordGuess); }
std::string ToJson(const ThingNotificationsExtResponse& r) {
  std::size_t n = 16;
  // An entry has seven keys against four in the short record and is counted as two guesses plus
  // both titles: one entry with titles of 5 and 7 bytes gives 16 + 2 * kRecordGuess + 12.
  for (const auto& e : r.notifications) n += 2 * detail::kRecordGuess + e.thing_title.size() + e.place_title.size();
  return detail::Render(r, n);
}

ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n,
                                                                const date::time_zone* zone) {
  return {.id = n.thing_id,
          .notification_date = ToDateText(n.notification_date, zone),
          .created_at = ToDateText(n.created_at, zone),
          .updated_at = ToDateText(n.updated_at, zone)};
}

ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n,
                                                                      const date::time_zone* zone) {
  // Designated initializers must follow the declaration order of the struct, so reordering its
  // fields means reordering these too.
  return {.thing_id = n.thing_id,
          .place_id = n.place_id,
          .thing_title = n.thing_title,
          .place_title = n.place_title,
          .notification_date = ToDateText(n.notification_date, zone),
          .created_at = ToDateText(n.created_at, zone),
          .updated_at = ToDateText(n.updated_at, zone)};
}

std::vector<ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list, const date::time_zone* zone) {
  std::vector<ThingNotificationExtResponse> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(ConvertToThingNotificationExtResponseDTO(n, zone));
  return out;
}

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const AddThingNotificationRequest& req) {
  auto date = ParseRFC3339(req.notification_date);
  // Returning here on failure is what makes the dereference of date below valid.
  if (!date) return std::unexpected(std::move(date.error()));
  return models::AddThingNotificationRequest{.thing_id = req.thing_id, .notification_date = *date};
}

// The body carries only the date, so the thing's identifier comes as a separate argument and is
// copied through as given.
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    int64_t thing_id, const UpdateThingNotificationRequest& req) {
  auto date = ParseRFC3339(req.notification_date);
  if (!date) return std::unexpected(std::move(date.error()));
  return models::UpdateThingNotificationRequest{.thing_id = thing_id, .notification_date = *date};
}

}  // namespace nookery::dto

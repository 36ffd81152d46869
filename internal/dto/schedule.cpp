/*
 * Turns reminder and schedule models into response structs, and those into JSON text. The Convert
 * functions copy the fields a response shows; ToJson passes a struct to detail::Render, which
 * calls the Write overload for its type. A reminder list reaches the overload for one reminder
 * through detail::WriteList.
 */
#include "internal/dto/schedule.hpp"

#include "internal/dto/render.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const ThingScheduleResponse& r) {
  w.BeginObject()
      .Key<"thing_id">().Int(r.thing_id)
      .Key<"every">().Int(r.every)
      .Key<"unit">().String(r.unit)
      .Key<"timezone">().String(r.timezone)
      .EndObject();
}

void Write(json::Writer& w, const UpcomingReminder& r) {
  w.BeginObject();
  w.Key<"thing_id">().Int(r.thing_id);
  w.Key<"thing_title">().String(r.thing_title);
  w.Key<"place_id">().Int(r.place_id);
  w.Key<"place_path">().BeginArray();
  for (const auto& title : r.place_path) w.String(title);
  w.EndArray();
  detail::WriteDate(w.Key<"notification_date">(), r.notification_date);
  // The key is already out when the branch is taken, so each branch must write exactly one value.
  w.Key<"repeat">();
  if (r.repeat) {
    w.BeginObject().Key<"every">().Int(r.repeat->every).Key<"unit">().String(r.repeat->unit).EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void Write(json::Writer& w, const UpcomingRemindersResponse& r) {
  w.BeginObject().Key<"reminders">();
  detail::WriteList(w, r.reminders);
  w.EndObject();
}

// The fixed keys and punctuation take 46 bytes, so 80 leaves 34 for the two numbers.
std::string ToJson(const ThingScheduleResponse& r) {
  return detail::Render(r, 80 + r.unit.size() + r.timezone.size());
}

// A flat guess per reminder: three reminders reserve 128 + 480 = 608 bytes, whatever their titles
// and paths measure.
std::string ToJson(const UpcomingRemindersResponse& r) { return detail::Render(r, 128 + r.reminders.size() * 160); }

ThingScheduleResponse ConvertToThingScheduleResponseDTO(const models::ThingSchedule& s) {
  return {.thing_id = s.thing_id, .every = s.every, .unit = s.unit, .timezone = s.timezone};
}

UpcomingRemindersResponse ConvertToUpcomingRemindersResponseDTO(const std::vector<models::ReminderEntry>& list,
                                                                const date::time_zone* zone) {
  UpcomingRemindersResponse out;
  out.reminders.reserve(list.size());
  for (const auto& r : list) {
    UpcomingReminder& item = out.reminders.emplace_back();
    item.thing_id = r.thing_id;
    item.thing_title = r.thing_title;
    item.place_id = r.place_id;
    item.place_path = r.place_path;
    item.notification_date = ToDateText(r.notification_date, zone);
    // Without a schedule the optional stays unset, which Write turns into null.
    if (r.schedule) item.repeat = RepeatRule{.every = r.schedule->every, .unit = r.schedule->unit};
  }
  return out;
}

}  // namespace nookery::dto

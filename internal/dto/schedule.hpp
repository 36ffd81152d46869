#pragma once
// A thing's repeat rule and the upcoming reminders: the response records with their JSON writers,
// and the mapping of the records the details repository returns into them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/details.hpp"

namespace nookery::dto {

// {"thing_id","every","unit","timezone"}: the rule without its anchor and dates.
struct ThingScheduleResponse {
  int64_t thing_id = 0;
  int64_t every = 1;
  std::string unit;
  std::string timezone;
};

struct RepeatRule {
  int64_t every = 1;
  std::string unit;
};

// "repeat" is null for a reminder without a rule.
struct UpcomingReminder {
  int64_t thing_id = 0;
  std::string thing_title;
  int64_t place_id = 0;
  std::vector<std::string> place_path;
  DateText notification_date;
  std::optional<RepeatRule> repeat;
};

struct UpcomingRemindersResponse {
  std::vector<UpcomingReminder> reminders;
};

void Write(json::Writer& w, const ThingScheduleResponse& r);
void Write(json::Writer& w, const UpcomingReminder& r);
void Write(json::Writer& w, const UpcomingRemindersResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const ThingScheduleResponse& r);
std::string ToJson(const UpcomingRemindersResponse& r);

ThingScheduleResponse ConvertToThingScheduleResponseDTO(const models::ThingSchedule& s);
// Input order; the dates in `zone` (null: as stored).
UpcomingRemindersResponse ConvertToUpcomingRemindersResponseDTO(const std::vector<models::ReminderEntry>& list,
                                                                const date::time_zone* zone = nullptr);

}  // namespace nookery::dto

#pragma once
// Repeat rules of a thing's reminder, marking a reminder done, and the reminders ahead.
//
//   GET    /api/v1/things/:thingId<int>/schedule       GetThingScheduleHandler       404 {} when none
//   PUT    /api/v1/things/:thingId<int>/schedule       PutThingScheduleHandler       {"every": N, "unit": "days|weeks|months|years"}
//   DELETE /api/v1/things/:thingId<int>/schedule       DeleteThingScheduleHandler    404 {} when none
//   POST   /api/v1/things/:thingId<int>/schedule/done  MarkReminderDoneHandler       next date, or the reminder removed
//   GET    /api/v1/reminders/upcoming?days=N           GetUpcomingRemindersHandler   now to N days ahead (30)

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::schedule {

inline constexpr int64_t kDefaultUpcomingDays = 30;
inline constexpr int64_t kMaxUpcomingDays = 3660;

http::Handler GetThingScheduleHandler(const interfaces::ThingDetailsRepository& details);
// The rule follows the wall clock of "timezone" when the body names one, else of the caller's
// Timezone header, else UTC.
http::Handler PutThingScheduleHandler(const interfaces::ThingRepository& things, const interfaces::ThingDetailsRepository& details);
http::Handler DeleteThingScheduleHandler(const interfaces::ThingDetailsRepository& details);
// With a rule the reminder moves to its first date after now and is answered as the reminder
// routes answer it; without one it is removed and the answer is {}. No reminder: 400 {}.
http::Handler MarkReminderDoneHandler(const interfaces::UnitOfWork& work, const interfaces::ThingRepository& things,
                                      const interfaces::ThingDetailsRepository& details,
                                      const interfaces::ThingNotificationRepository& notifications);
http::Handler GetUpcomingRemindersHandler(const interfaces::ThingDetailsRepository& details);

}  // namespace nookery::api::v1::schedule

#pragma once
// The writes of more than one step on a thing's notification (its one reminder date), each in one
// call so that a handler only reads its input and answers.
//
//   SetNotificationDate  adds the date, or changes the one there (also one added meanwhile)
//   MarkDone             moves the date along the thing's schedule, or removes it without one
//
// Failures come back as the answers the routes give: 404 {} for a thing that is gone, 400 {} for
// a thing without a notification, else the storage error.

#include <cstdint>
#include <optional>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"
#include "internal/interfaces/details.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/models/models.hpp"

namespace nookery::services::reminders {

Result<models::ThingNotification> SetNotificationDate(const interfaces::ThingNotificationRepository& notifications,
                                                      int64_t thing_id, Instant when);

// The next date on the series after `now` (counted from the series' first date while the date is
// still on it; a date changed by hand starts a new series), or nothing when the thing has no
// schedule and its notification was removed. The notification stays locked from reading it to
// writing its next date, so two at once move it one step, not two.
Result<std::optional<models::ThingNotification>> MarkDone(const interfaces::UnitOfWork& work,
                                                          const interfaces::ThingRepository& things,
                                                          const interfaces::ThingDetailsRepository& details,
                                                          const interfaces::ThingNotificationRepository& notifications,
                                                          int64_t thing_id, SysMicros now);

}  // namespace nookery::services::reminders

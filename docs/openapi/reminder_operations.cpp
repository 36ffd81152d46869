// A thing's one reminder, and the list of those due.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the documentation records for reading, adding, changing and deleting a thing's reminder
// and for listing the overdue ones. AllOperations calls it once per run and moves the five records
// into the full list after those for tags. Nothing is cached, so each call returns its own vector.
std::vector<Operation> ReminderOperations() {
  // The 400 of the add and update records has three alternatives in one schema string, and the
  // sentence beside it says which case gives which: ErrorResponse for text that cannot be parsed,
  // EmptyResponse for a thing or reminder in the wrong state, and the Failures list for empty
  // fields. Keep the string and the sentence in step when a case changes. A missing reminder is
  // 404 when read but 400 when updated or deleted.
  return {
      {.id = "getThingNotification",
       .tag = "Notifications",
       .summary = "Get thing notification",
       .parameters = {kTimezone},
       .answers = {{200, "ThingNotificationResponse", "The reminder."},
                   {404, kEmpty, "No such thing, or it has no reminder."}}},
      {.id = "getExpiredThingNotifications",
       .tag = "Notifications",
       .summary = "Get expired thing notifications",
       .description = "The reminders whose date has passed.",
       .parameters = {kTimezone},
       .answers = {{200, "ThingNotificationsExtResponse", "The reminders."}}},
      {.id = "addThingNotification",
       .tag = "Notifications",
       .summary = "Add thing notification",
       .body = {{"application/json", "AddThingNotificationRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "ThingNotificationResponse", "The reminder as stored."},
                   {400, "ErrorResponse|EmptyResponse|AddThingNotificationRequestFailures",
                    "The body or its date cannot be read (the parser's text); {} for no such thing or a thing that "
                    "already has a reminder; the list for an empty key or thing_id 0."}}},
      {.id = "updateThingNotification",
       .tag = "Notifications",
       .summary = "Update thing notification",
       .body = {{"application/json", "UpdateThingNotificationRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "ThingNotificationResponse", "The reminder as stored."},
                   {400, "ErrorResponse|EmptyResponse|UpdateThingNotificationRequestFailures",
                    "The body or its date cannot be read (the parser's text); {} for no such thing or no reminder; "
                    "the list for an empty date."}}},
      {.id = "deleteThingNotification",
       .tag = "Notifications",
       .summary = "Delete thing notification",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such thing, or it has no reminder."}}},
  };
}

}  // namespace nookery::docs

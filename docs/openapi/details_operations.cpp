// What the household records about a thing, repeating reminders and the calendar feed.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

namespace {

// Supplies the descriptions of these routes as plain data, which BuildOpenApi joins to the routes
// by id and checks for missing records, missing summaries and repeated statuses. Schemas come in
// two forms: the name of a record, or JSON text in a raw string where a simple type is enough.
// Most entries are guarded and leave 403, 500 and 503 to OperationObject. The calendar feed stands
// apart: it is open, answers text instead of JSON, and its route is one of ServiceRoutes(),
// outside "/api". The constants here keep the wording of repeated answers the same.
constexpr std::string_view kNoThing = "There is no such thing.";
// Stands for the 400 of both operations that replace something from a JSON body, the details and
// the repeat rule. Like each answer's description it must not be empty, or OperationObject fails
// the build. It promises a sentence naming the key, so it fits only handlers that give one.
constexpr std::string_view kRefused = "The body is refused; the sentence names the key.";
// The members go by position: name, where it is sent, schema, whether it is required, description.
// The schema starts with '{', so Builder::Schema parses it as JSON; a bare word would be taken as
// a basic type or the name of a record. It is false for required because a request may leave the
// header out. One constant serves several operations, so a change of its text shows in each of
// them, also in those that only print dates and set no rule.
constexpr Parameter kZone{"Timezone", "header", R"({"type":"string"})", false,
                          "IANA zone name in which dates of the answer are printed (and in which a new repeat rule "
                          "counts)."};

}  // namespace

// Path parameters are not listed in the entries: PathOf takes thingId and feed from the route's
// pattern, and naming them here too would put them into the document twice. Limits such as 0 to
// 3660 days with a default of 30 only inform the reader of the document, so they must be kept
// equal to what the handler accepts. In getCalendar the fourth member of an answer is its media
// type, and the empty schema of the 304 leaves out the content. Its `open` flag drops the bearer
// requirement and the standard 403, while 500 and 503 are still added.
std::vector<Operation> DetailsOperations() {
  return {
      {.id = "getThingDetails",
       .tag = "details",
       .summary = "What the household recorded about a thing",
       .description = "A thing without stored details answers the defaults: quantity 1, every other value null, no "
                      "fields.",
       .answers = {{200, "ThingDetails", "The details."}, {404, kEmpty, kNoThing}}},
      {.id = "putThingDetails",
       .tag = "details",
       .summary = "Replace a thing's details",
       .description = "The whole record is replaced: a key left out or null goes back to its default. Keys match "
                      "without regard to letter case. An unknown key or a value of the wrong kind is refused with a "
                      "sentence naming the key; a body that is not an object (null included) is refused too.",
       .body = {{"application/json", "ThingDetailsInput"}},
       .answers = {{200, "ThingDetails", "The details as stored."}, {400, kError, kRefused}, {404, kEmpty, kNoThing}}},
      {.id = "remindFromDetails",
       .tag = "details",
       .summary = "Make a date of the details the thing's reminder",
       .description = "Sets the thing's one reminder (adding it or changing its date) to 09:00 of the chosen date in "
                      "the caller's zone, and answers it as GET /api/v1/things/notifications/{thingId} does.",
       .parameters = {kZone,
                      {"on", "query", R"({"type":"string","enum":["warranty_until","lent_until"]})", true}},
       .answers = {{200, "ThingNotificationResponse", "The reminder."},
                   {400, kError, "No or another date named, or the thing has no such date."},
                   {404, kEmpty, kNoThing}}},
      {.id = "getThingSchedule",
       .tag = "details",
       .summary = "The repeat rule of a thing's reminder",
       .answers = {{200, "ThingSchedule", "The rule."},
                   {404, kEmpty, "The thing has no rule (or does not exist)."}}},
      {.id = "putThingSchedule",
       .tag = "details",
       .summary = "Set the repeat rule of a thing's reminder",
       .description = "The rule counts on the wall clock of its zone: the body's timezone, else the Timezone header, "
                      "else UTC. A month step keeps the day of month of the series' first date and takes the month's "
                      "last day where that day is missing (31 January, 28/29 February, 31 March).",
       .body = {{"application/json", "ThingScheduleInput"}},
       .parameters = {kZone},
       .answers = {{200, "ThingSchedule", "The rule as stored."}, {400, kError, kRefused}, {404, kEmpty, kNoThing}}},
      {.id = "deleteThingSchedule",
       .tag = "details",
       .summary = "Remove the repeat rule",
       .answers = {{200, kEmpty, "Removed."}, {404, kEmpty, "The thing had no rule."}}},
      {.id = "markReminderDone",
       .tag = "details",
       .summary = "Mark the thing's reminder done",
       .description = "With a repeat rule the reminder moves to the first date of its series after now (and after its "
                      "current date); the answer is the reminder as GET /api/v1/things/notifications/{thingId} gives "
                      "it. Without a rule the reminder is removed and the answer is {}.",
       .parameters = {kZone},
       .answers = {{200, "ThingNotificationResponse|EmptyResponse", "The moved reminder, or {} when it was removed."},
                   {400, kEmpty, "The thing has no reminder."},
                   {404, kEmpty, kNoThing}}},
      {.id = "getUpcomingReminders",
       .tag = "details",
       .summary = "Reminders due from now to some days ahead",
       .parameters = {kZone, {"days", "query", R"({"type":"integer","minimum":0,"maximum":3660,"default":30})"}},
       .answers = {{200, "UpcomingReminders", "Soonest first."}, {400, kError, "days is refused."}}},
      {.id = "getCalendarFeed",
       .tag = "details",
       .summary = "Whether the caller has a calendar feed address",
       .description = "The address itself cannot be shown again: only a hash of its secret is kept.",
       .parameters = {kZone},
       .answers = {{200, "CalendarFeedState", "The state."}}},
      {.id = "createCalendarFeed",
       .tag = "details",
       .summary = "Make a new secret calendar feed address",
       .description = "Any earlier address of the caller stops working. The path is shown only in this answer; append "
                      "it to the service's address to subscribe a calendar.",
       .answers = {{200, "CalendarFeedAddress", "The new address."}}},
      {.id = "deleteCalendarFeed",
       .tag = "details",
       .summary = "Revoke the caller's calendar feed address",
       .answers = {{200, kEmpty, "Revoked."}, {404, kEmpty, "The caller had no address."}}},
      {.id = "getCalendar",
       .tag = "details",
       .summary = "The reminders as an iCalendar feed",
       .description = "Reached without a token: the secret in the address is the key. One event per reminder, its UID "
                      "fixed per thing, with the thing's title, its place path and a link to it in the web app; "
                      "repeat rules as RRULE. The feed parameter is the secret (64 hex digits) followed by .ics. "
                      "The links are absolute under the PUBLIC_URL setting, else relative (and the events carry no "
                      "URL). Every answer has an ETag (the body's SHA-256) and, mostly, a Last-Modified; a copy "
                      "still current is answered 304 without a body.",
       .parameters = {{"If-None-Match", "header", R"({"type":"string"})", false,
                       "ETags of copies held; one that is the current feed's gives 304."},
                      {"If-Modified-Since", "header", R"({"type":"string"})", false,
                       "Used without If-None-Match: 304 when the feed has not changed since."}},
       .answers = {{200, R"({"type":"string"})", "The feed.", "text/calendar"},
                   {304, "", "The copy held is current.", ""},
                   {404, R"({"type":"string"})", "No such address, or it was revoked: the text Not Found.",
                    "text/plain"}},
       .open = true},
  };
}

}  // namespace nookery::docs

// How the API document describes the bodies of a thing's details, its repeat rule, the upcoming
// reminders and the calendar feed (written by their handlers).

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

namespace {

// These strings are raw JSON Schema, unlike the short type names such as "integer" used further
// down. The type list includes null, so null is a valid value for a day that is not set.
constexpr std::string_view kDay = R"({"type":["string","null"],"format":"date","description":"YYYY-MM-DD"})";
// At most fifteen digits before the point with no leading zero, then one to four after it: "0.5"
// and "1299.90" match, "01.5" and "12." do not. The raw string keeps both backslashes; JSON reads
// them as one, so the regex sees an escaped point.
constexpr std::string_view kPrice =
    R"({"type":["string","null"],"pattern":"^(0|[1-9][0-9]{0,14})(\\.[0-9]{1,4})?$",)"
    R"("description":"A decimal kept exactly as written, e.g. \"1299.90\"."})";
constexpr std::string_view kCurrency =
    R"({"type":["string","null"],"pattern":"^[A-Z]{3}$","description":"An ISO 4217 code."})";

// Text(50) gives {"type":["string","null"],"maxLength":50}. JSON Schema counts maxLength in
// characters, not bytes.
std::string Text(int max) { return R"({"type":["string","null"],"maxLength":)" + std::to_string(max) + "}"; }

// The keys a client may send; the answer has all of them and thing_id.
std::vector<Property> DetailKeys(unsigned flags) {
  // Each key takes the caller's flags, so one list serves the answer (kPlain) and the input
  // (kOptional). A key added here appears in both records at the same position.
  return {{"quantity", R"({"type":"integer","minimum":0,"default":1})", flags},
          {"unit", Text(50), flags},
          {"purchase_date", std::string(kDay), flags},
          {"price", std::string(kPrice), flags},
          {"currency", std::string(kCurrency), flags},
          {"warranty_until", std::string(kDay), flags},
          {"serial_number", Text(200), flags},
          {"model", Text(200), flags},
          {"notes", Text(10000), flags},
          {"lent_to", Text(200), flags},
          {"lent_until", std::string(kDay), flags}};
}

// Shared by the input and the answer of the schedule, so both list the same units.
constexpr std::string_view kUnit = R"({"type":"string","enum":["days","weeks","months","years"]})";

}  // namespace

std::vector<Record> DetailsRecords() {
  // thing_id goes first and fields last, around the eleven shared keys, which makes thirteen
  // properties.
  std::vector<Property> answer{{"thing_id", "integer"}};
  // The list returned by DetailKeys lives until the loop ends and nothing else uses it, so its
  // entries can be moved out.
  for (auto& p : DetailKeys(kPlain)) answer.push_back(std::move(p));
  answer.push_back({"fields", "DetailField[]"});
  std::vector<Property> input = DetailKeys(kOptional);
  // The $ref spells out a component name: renaming the DetailField record below means changing it
  // here and in the answer's "DetailField[]" too.
  input.push_back({"fields", R"({"type":["array","null"],"maxItems":50,"items":{"$ref":"#/components/schemas/DetailField"}})",
                   kOptional});

  // Building this list moves from answer and input, so neither may be read after it.
  std::vector<Record> records{
      {"DetailField", "A field the household named itself.",
       {{"name", R"({"type":"string","minLength":1,"maxLength":500})"},
        {"value", R"({"type":"string","maxLength":500})"}}},
      {"ThingDetails", "What the household recorded about a thing; without stored details the defaults.",
       std::move(answer)},
      {"ThingDetailsInput",
       "The whole record; a key left out or null goes back to its default. Keys match without regard to letter case.",
       std::move(input)},
      {"ThingScheduleInput", "",
       {{"every", R"({"type":"integer","minimum":1,"maximum":1000})"},
        {"unit", std::string(kUnit)},
        {"timezone", "string", kOptional, "IANA zone; else the Timezone header, else UTC."}}},
      {"ThingSchedule", "The repeat rule of a thing's reminder, counted on the wall clock of its zone.",
       {{"thing_id", "integer"}, {"every", "count"}, {"unit", std::string(kUnit)}, {"timezone", "string"}}},
      {"RepeatRule", "", {{"every", "count"}, {"unit", "string"}}},
      {"UpcomingReminder", "",
       {{"thing_id", "integer"},
        {"thing_title", "string"},
        {"place_id", "integer", kPlain, "0 when the thing is kept nowhere."},
        {"place_path", "string[]", kPlain, "Titles from the top place down to the thing's own."},
        {"notification_date", "date"},
        {"repeat", "RepeatRule", kNullable}}},
      {"UpcomingReminders", "Soonest first.", {{"reminders", "UpcomingReminder[]"}}},
      {"CalendarFeedState", "The address itself cannot be shown again: only a hash of its secret is kept.",
       {{"active", "boolean"}, {"created_at", "date", kOptional, "When the address was made; only while active."}}},
      {"CalendarFeedAddress", "", {{"path", "string", kPlain, "/calendar/<secret>.ics"}}},
  };
  return records;
}

}  // namespace nookery::dto::schema

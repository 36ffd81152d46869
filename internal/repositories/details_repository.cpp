/*
 * Runs the SQL of the header for thing details, repeat rules, reminder lists, calendar feeds and
 * digest claims, and turns rows into models. A read passes the result of Exec to ReadOne or
 * ReadList with a callback that scans the columns in the order of the SELECT list, so query and
 * callback must change together. JSON columns are first scanned into a string and decoded after
 * the read, where a bad shape can still be returned as an error. Methods without a transaction
 * parameter hand Exec or ExecWrite a null one.
 */
#include "internal/repositories/details_repository.hpp"

#include <boost/json.hpp>

#include "internal/json/writer.hpp"
#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

// Only an absent value becomes NULL; an empty string is passed on as text.
Param OptionalText(const std::optional<std::string>& value) { return value ? Param::Text(*value) : Param::Null(); }

// A list of name/value objects instead of one object keyed by name, so the order of the fields and
// repeated names survive. ReadFields reads this shape back, and no fields give an empty list.
std::string FieldsJson(const std::vector<models::DetailField>& fields) {
  json::Writer w;
  w.BeginArray();
  for (const auto& f : fields) w.BeginObject().Key("name").String(f.name).Key("value").String(f.value).EndObject();
  w.EndArray();
  return w.Take();
}

// The counterpart of ReadTextList; an empty vector gives an empty JSON list, not NULL.
std::string TextListJson(const std::vector<std::string>& list) {
  json::Writer w;
  w.BeginArray();
  for (const auto& item : list) w.String(item);
  w.EndArray();
  return w.Take();
}

// What the database wrote as JSON; a value of another shape than expected is an error, not a guess.
Result<boost::json::value> ParseStored(const std::string& text) {
  // With an error code to fill, parse reports malformed text there instead of throwing, so the
  // failure can travel as a Result.
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec) return std::unexpected(Error("stored JSON: " + ec.message()));
  return value;
}

Result<std::vector<std::string>> ReadTextList(const std::string& text) {
  auto value = ParseStored(text);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> out;
  if (!value->is_array()) return std::unexpected(Error("stored JSON: not a list"));
  for (const auto& item : value->as_array()) {
    // One wrong item fails the whole list, so a caller never gets a shortened one.
    if (!item.is_string()) return std::unexpected(Error("stored JSON: not a text"));
    out.emplace_back(item.as_string());
  }
  return out;
}

Result<std::vector<models::DetailField>> ReadFields(const std::string& text) {
  auto value = ParseStored(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(Error("stored JSON: not a list"));
  std::vector<models::DetailField> out;
  for (const auto& item : value->as_array()) {
    const auto* obj = item.if_object();
    const auto* name = obj ? obj->if_contains("name") : nullptr;
    const auto* val = obj ? obj->if_contains("value") : nullptr;
    // The pointers are null when the item is no object or lacks the key, so this one test covers a
    // wrong item, a missing key and a value that is not text.
    if (!name || !val || !name->is_string() || !val->is_string()) {
      return std::unexpected(Error("stored JSON: not a name/value pair"));
    }
    out.push_back({std::string(name->as_string()), std::string(val->as_string())});
  }
  return out;
}

// bytea's hex input form.
std::string ByteaText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  // Unsigned, because a plain char may be negative from 0x80 on and would then index before the
  // table. The byte 0xa7 becomes the digits a and 7.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// An open end is bound as PostgreSQL's own infinity text, which the query casts to timestamptz, so
// one statement serves both open and closed ranges.
Param Bound(const std::optional<Instant>& at, const char* unbounded) {
  return at ? Param::Timestamp(*at) : Param::Text(unbounded);
}

}  // namespace

Result<std::optional<models::ThingDetails>> ThingDetailsRepository::GetDetails(int64_t thing_id) const {
  std::string fields;
  auto row = db::ReadOne<models::ThingDetails>(
      Exec(*db_, nullptr, thing_details_sql::kGet, {Param::Int(thing_id)}),
      [&](Scanner& s, models::ThingDetails& d) {
        s.Int(d.quantity)
            .NullableText(d.unit)
            .NullableText(d.purchase_date)
            .NullableText(d.price)
            .NullableText(d.currency)
            .NullableText(d.warranty_until)
            .NullableText(d.serial_number)
            .NullableText(d.model)
            .NullableText(d.notes)
            .NullableText(d.lent_to)
            .NullableText(d.lent_until)
            .Text(fields);
      });
  if (!row) {
    // A thing without stored details is a normal answer, an empty optional; other errors are
    // passed on.
    if (row.error().is_no_rows()) return std::optional<models::ThingDetails>();
    return std::unexpected(row.error());
  }
  // The query does not select the id, so it is filled in from the argument.
  row->thing_id = thing_id;
  auto parsed = ReadFields(fields);
  if (!parsed) return std::unexpected(parsed.error());
  row->fields = std::move(*parsed);
  return std::optional<models::ThingDetails>(std::move(*row));
}

// The parameters stand in the order of $1 to $13 in kPut. The upsert overwrites every detail
// column, so an optional left empty clears what was stored; callers must pass the complete record.
MaybeError ThingDetailsRepository::PutDetails(const models::ThingDetails& d, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_details_sql::kPut,
                   {Param::Int(d.thing_id), Param::Int(d.quantity), OptionalText(d.unit), OptionalText(d.purchase_date),
                    OptionalText(d.price), OptionalText(d.currency), OptionalText(d.warranty_until),
                    OptionalText(d.serial_number), OptionalText(d.model), OptionalText(d.notes),
                    OptionalText(d.lent_to), OptionalText(d.lent_until), Param::Text(FieldsJson(d.fields))});
}

// Unlike GetDetails, a thing without a repeat rule comes back as ReadOne's error, and the caller
// has to test for it.
Result<models::ThingSchedule> ThingDetailsRepository::GetSchedule(int64_t thing_id, db::Transaction* tx) const {
  return db::ReadOne<models::ThingSchedule>(
      Exec(*db_, tx, thing_details_sql::kGetSchedule, {Param::Int(thing_id)}),
      [](Scanner& s, models::ThingSchedule& r) {
        int64_t has_anchor = 0;
        Instant anchor;
        s.Int(r.thing_id).Int(r.every).Text(r.unit).Text(r.timezone).Timestamp(r.created_at).Timestamp(r.updated_at);
        s.Int(has_anchor).Timestamp(anchor);
        // The query puts now() in place of a missing anchor so that there is a timestamp to scan;
        // the flag tells the two apart, and without it the filler would pass for a real anchor.
        if (has_anchor != 0) r.anchor = anchor;
      });
}

// Changes nothing for a thing that has no repeat rule, since the statement is a plain UPDATE.
MaybeError ThingDetailsRepository::SetAnchor(int64_t thing_id, Instant anchor, db::Transaction& tx) const {
  return ExecWrite(*db_, &tx, thing_details_sql::kSetAnchor, {Param::Int(thing_id), Param::Timestamp(anchor)});
}

// The anchor in `r` is not written: an existing row has its anchor reset to NULL by the statement.
MaybeError ThingDetailsRepository::PutSchedule(const models::ThingSchedule& r) const {
  return ExecWrite(*db_, nullptr, thing_details_sql::kPutSchedule,
                   {Param::Int(r.thing_id), Param::Int(r.every), Param::Text(r.unit), Param::Text(r.timezone)});
}

Result<bool> ThingDetailsRepository::DeleteSchedule(int64_t thing_id) const {
  auto rows = Exec(*db_, nullptr, thing_details_sql::kDeleteSchedule, {Param::Int(thing_id)});
  if (!rows) return std::unexpected(rows.error());
  // The DELETE returns the id of a removed row, so an empty result means there was nothing to
  // delete.
  return !rows->empty();
}

// The row stays locked until `tx` ends, so a date read here cannot be changed by another
// transaction before the caller writes its own.
Result<models::ThingNotification> ThingDetailsRepository::LockReminder(int64_t thing_id, db::Transaction& tx) const {
  return db::ReadOne<models::ThingNotification>(
      Exec(*db_, &tx, thing_details_sql::kLockReminder, {Param::Int(thing_id)}),
      [](Scanner& s, models::ThingNotification& n) {
        s.Int(n.thing_id).Timestamp(n.notification_date).Timestamp(n.created_at).Timestamp(n.updated_at);
      });
}

// The range includes `from` and excludes `to`, so adjoining ranges do not list a reminder twice.
// Entries come ordered by date, then by thing id.
Result<std::vector<models::ReminderEntry>> ThingDetailsRepository::GetReminders(std::optional<Instant> from,
                                                                                std::optional<Instant> to) const {
  std::vector<std::string> paths;
  auto list = db::ReadList<models::ReminderEntry>(
      Exec(*db_, nullptr, thing_details_sql::kGetReminders, {Bound(from, "-infinity"), Bound(to, "infinity")}),
      [&](Scanner& s, models::ReminderEntry& e) {
        std::string path;
        std::optional<int64_t> every;
        std::optional<std::string> unit, zone;
        int64_t has_anchor = 0;
        Instant anchor;
        s.Int(e.thing_id)
            .Text(e.thing_title)
            .Int(e.place_id)
            .Text(path)
            .Timestamp(e.notification_date)
            .Timestamp(e.updated_at)
            .NullableInt(every)
            .NullableText(unit)
            .NullableText(zone)
            .Int(has_anchor)
            .Timestamp(anchor);
        // One path is pushed per row, which keeps paths[i] in step with entry i of the list for
        // the decoding below.
        paths.push_back(std::move(path));
        // The rule comes from a LEFT JOIN, so all three are NULL for a reminder that does not
        // repeat, and its schedule stays empty. The created and updated times of a schedule are
        // not selected here and keep their defaults.
        if (every && unit && zone) {
          e.schedule = models::ThingSchedule{.thing_id = e.thing_id, .every = *every, .unit = *unit, .timezone = *zone};
          if (has_anchor != 0) e.schedule->anchor = anchor;
        }
      });
  if (!list) return std::unexpected(list.error());
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The query sorts the titles by falling depth, so the outermost place comes first: a thing in
    // a box in the cellar has the cellar, then the box. A thing in no place gets an empty list.
    auto path = ReadTextList(paths[i]);
    if (!path) return std::unexpected(path.error());
    (*list)[i].place_path = std::move(*path);
  }
  return list;
}

// A second call for the same user replaces the hash, after which CalendarFeedExists no longer
// finds the earlier one.
MaybeError ReminderDeliveryRepository::PutCalendarFeed(int64_t user_id, std::string_view secret_hash) const {
  return ExecWrite(*db_, nullptr, reminder_delivery_sql::kPutFeed,
                   {Param::Int(user_id), Param::Text(ByteaText(secret_hash))});
}

Result<bool> ReminderDeliveryRepository::DeleteCalendarFeed(int64_t user_id) const {
  auto rows = Exec(*db_, nullptr, reminder_delivery_sql::kDeleteFeed, {Param::Int(user_id)});
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

Result<std::optional<Instant>> ReminderDeliveryRepository::GetCalendarFeed(int64_t user_id) const {
  auto created = db::ReadOne<Instant>(Exec(*db_, nullptr, reminder_delivery_sql::kGetFeed, {Param::Int(user_id)}),
                                      [](Scanner& s, Instant& at) { s.Timestamp(at); });
  if (!created) {
    if (created.error().is_no_rows()) return std::optional<Instant>();
    return std::unexpected(created.error());
  }
  return std::optional<Instant>(*created);
}

// Looks up by hash alone, so the same hash bytes must be passed as to PutCalendarFeed.
Result<bool> ReminderDeliveryRepository::CalendarFeedExists(std::string_view secret_hash) const {
  auto rows = Exec(*db_, nullptr, reminder_delivery_sql::kFeedExists, {Param::Text(ByteaText(secret_hash))});
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

// Claiming is one statement, so of two callers at once only one gets the day while the lease runs.
// With a lease from 08:00 to 08:10, a call at 08:05 gets an empty optional; one at 08:10 takes
// over if the day is still pending and due, and `attempts` goes up by one.
Result<std::optional<models::DigestClaim>> ReminderDeliveryRepository::ClaimDigest(std::string_view day, Instant now,
                                                                                   Instant lease_until) const {
  std::string delivered;
  auto claim = db::ReadOne<models::DigestClaim>(
      Exec(*db_, nullptr, reminder_delivery_sql::kClaimDigest,
           {Param::Text(std::string(day)), Param::Timestamp(now), Param::Timestamp(lease_until)}),
      [&](Scanner& s, models::DigestClaim& c) { s.Text(c.day).Int(c.attempts).Text(delivered); });
  if (!claim) {
    if (claim.error().is_no_rows()) return std::optional<models::DigestClaim>();
    return std::unexpected(claim.error());
  }
  auto list = ReadTextList(delivered);
  if (!list) return std::unexpected(list.error());
  // The list is what the row holds, so a retry sees what an earlier FinishDigest saved.
  claim->delivered = std::move(*list);
  return std::optional<models::DigestClaim>(std::move(*claim));
}

// `delivered` replaces the stored list, so it must also name what earlier attempts delivered. With
// the status "pending" the day can be claimed again from `next_attempt` on; any other status ends
// the claiming, and "sent" also stamps the time of sending.
MaybeError ReminderDeliveryRepository::FinishDigest(std::string_view day, std::string_view status,
                                                    const std::vector<std::string>& delivered,
                                                    std::string_view last_error, Instant next_attempt) const {
  return ExecWrite(*db_, nullptr, reminder_delivery_sql::kFinishDigest,
                   {Param::Text(std::string(day)), Param::Text(std::string(status)),
                    Param::Text(TextListJson(delivered)), Param::Text(std::string(last_error)),
                    Param::Timestamp(next_attempt)});
}

}  // namespace nookery::repositories

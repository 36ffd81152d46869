/*
 * Holds the SQL and the declarations of two repositories over one PostgreSQL pool. The statements
 * sit beside the classes as constants; their placeholders and column lists form a contract with
 * the parameter lists and scan callbacks of the methods that run them. Writes that may meet an
 * existing row are upserts, so callers need not check first. The repositories keep no state but
 * the pool, and whatever has to last between calls, such as a digest's lease, lives in the tables.
 */
#pragma once
// Details of things, their repeat rules and the reminder lists (ThingDetailsRepository), and
// the calendar feeds and digest claims (ReminderDeliveryRepository).

#include <memory>
#include <string_view>

#include "internal/interfaces/details.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace thing_details_sql {
// Dates and the price leave the database as text, which fixes the date format whatever the
// session's settings and keeps the price's decimal digits exact. NULL stays NULL through to_char
// and the cast.
inline constexpr std::string_view kGet =
    "SELECT quantity, unit, to_char(purchase_date, 'YYYY-MM-DD'), price::text, currency, "
    "to_char(warranty_until, 'YYYY-MM-DD'), serial_number, model, notes, lent_to, "
    "to_char(lent_until, 'YYYY-MM-DD'), fields::text FROM thing_details WHERE thing_id = $1";
// The casts turn the text parameters into date, numeric and jsonb, so a malformed value fails the
// statement rather than being stored. A column added here needs its place in the insert list, the
// values and the update list.
inline constexpr std::string_view kPut =
    "INSERT INTO thing_details (thing_id, quantity, unit, purchase_date, price, currency, warranty_until, "
    "serial_number, model, notes, lent_to, lent_until, fields) "
    "VALUES ($1, $2, $3, $4::date, $5::numeric, $6, $7::date, $8, $9, $10, $11, $12::date, $13::jsonb) "
    "ON CONFLICT (thing_id) DO UPDATE SET quantity = EXCLUDED.quantity, unit = EXCLUDED.unit, "
    "purchase_date = EXCLUDED.purchase_date, price = EXCLUDED.price, currency = EXCLUDED.currency, "
    "warranty_until = EXCLUDED.warranty_until, serial_number = EXCLUDED.serial_number, model = EXCLUDED.model, "
    "notes = EXCLUDED.notes, lent_to = EXCLUDED.lent_to, lent_until = EXCLUDED.lent_until, "
    "fields = EXCLUDED.fields, updated_at = now()";
// The last two columns belong together: a flag that says whether an anchor is set, and a timestamp
// that is only meaningful when the flag is 1.
inline constexpr std::string_view kGetSchedule =
    "SELECT thing_id, every, unit, timezone, created_at, updated_at, (anchor IS NOT NULL)::int, "
    "COALESCE(anchor, now()) FROM thing_schedule WHERE thing_id = $1";
// Leaves updated_at alone, so that column keeps telling when the rule itself was last put.
inline constexpr std::string_view kSetAnchor = "UPDATE thing_schedule SET anchor = $2 WHERE thing_id = $1";
// Putting a rule again drops the anchor, even when the rule is unchanged, so that steps of the new
// rule are not counted from the first date of the old series.
inline constexpr std::string_view kPutSchedule =
    "INSERT INTO thing_schedule (thing_id, every, unit, timezone) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (thing_id) DO UPDATE SET every = EXCLUDED.every, unit = EXCLUDED.unit, "
    "timezone = EXCLUDED.timezone, anchor = NULL, updated_at = now()";
// RETURNING yields a row only if one was deleted, which is how DeleteSchedule knows its answer.
inline constexpr std::string_view kDeleteSchedule = "DELETE FROM thing_schedule WHERE thing_id = $1 RETURNING thing_id";
// FOR UPDATE makes a second transaction that wants the same row wait until the first one ends.
inline constexpr std::string_view kLockReminder =
    "SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1 "
    "FOR UPDATE";
// The place path walks up the parent links from the thing's place; the depth bound ends a
// cycle that the place tree should never hold but might.
inline constexpr std::string_view kGetReminders =
    "WITH RECURSIVE due AS ("
    "  SELECT n.thing_id, n.notification_date, n.updated_at FROM thing_notification n"
    "  WHERE n.notification_date >= $1::timestamptz AND n.notification_date < $2::timestamptz), "
    "up AS ("
    "  SELECT due.thing_id, p.parent_id AS next_id, 0 AS depth, p.title FROM due"
    "  JOIN place_thing pt ON pt.thing_id = due.thing_id JOIN place p ON p.id = pt.place_id"
    "  UNION ALL"
    "  SELECT up.thing_id, p.parent_id, up.depth + 1, p.title FROM up JOIN place p ON p.id = up.next_id"
    "  WHERE up.depth < 64) "
    "SELECT due.thing_id, t.title, COALESCE(pt.place_id, 0), "
    "  COALESCE((SELECT json_agg(up.title ORDER BY up.depth DESC) FROM up WHERE up.thing_id = due.thing_id), "
    "  '[]'::json)::text, due.notification_date, due.updated_at, s.every, s.unit, s.timezone, "
    "  (s.anchor IS NOT NULL)::int, COALESCE(s.anchor, now()) "
    "FROM due JOIN thing t ON t.id = due.thing_id LEFT JOIN place_thing pt ON pt.thing_id = due.thing_id "
    "LEFT JOIN thing_schedule s ON s.thing_id = due.thing_id "
    "ORDER BY due.notification_date, due.thing_id";
}  // namespace thing_details_sql

namespace reminder_delivery_sql {
// A user has one feed at most. Replacing the hash also renews created_at, so GetCalendarFeed gives
// the age of the current secret, not of the first.
inline constexpr std::string_view kPutFeed =
    "INSERT INTO calendar_feed (user_id, secret_hash) VALUES ($1, $2::bytea) "
    "ON CONFLICT (user_id) DO UPDATE SET secret_hash = EXCLUDED.secret_hash, created_at = now()";
inline constexpr std::string_view kDeleteFeed = "DELETE FROM calendar_feed WHERE user_id = $1 RETURNING user_id";
inline constexpr std::string_view kGetFeed = "SELECT created_at FROM calendar_feed WHERE user_id = $1";
// The parameter arrives in bytea's hex text form, hence the cast.
inline constexpr std::string_view kFeedExists = "SELECT user_id FROM calendar_feed WHERE secret_hash = $1::bytea";
// A new day is inserted; an existing one is taken over only while pending, unheld and due.
inline constexpr std::string_view kClaimDigest =
    "INSERT INTO reminder_digest AS d (day, claimed_until, attempts) VALUES ($1::date, $3::timestamptz, 1) "
    "ON CONFLICT (day) DO UPDATE SET claimed_until = EXCLUDED.claimed_until, attempts = d.attempts + 1 "
    "WHERE d.status = 'pending' AND d.claimed_until <= $2::timestamptz AND d.next_attempt <= $2::timestamptz "
    "RETURNING to_char(d.day, 'YYYY-MM-DD'), d.attempts, d.delivered::text";
// Releasing the lease lets the next attempt be claimed as soon as it is due.
inline constexpr std::string_view kFinishDigest =
    "UPDATE reminder_digest SET status = $2, delivered = $3::jsonb, last_error = $4, "
    "next_attempt = $5::timestamptz, claimed_until = '-infinity', "
    "sent_at = CASE WHEN $2 = 'sent' THEN now() ELSE sent_at END WHERE day = $1::date";
}  // namespace reminder_delivery_sql

// Methods that take a Transaction pointer can join the caller's transaction or run without one;
// the two that take a reference, SetAnchor and LockReminder, insist on one. The methods are const
// because they change only the database.
class ThingDetailsRepository final : public interfaces::ThingDetailsRepository {
 public:
  explicit ThingDetailsRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<std::optional<models::ThingDetails>> GetDetails(int64_t thing_id) const override;
  // Pass `tx` when the details must be stored together with other writes, so that all of them are
  // kept or none.
  MaybeError PutDetails(const models::ThingDetails& details, db::Transaction* tx = nullptr) const override;
  Result<models::ThingSchedule> GetSchedule(int64_t thing_id, db::Transaction* tx = nullptr) const override;
  MaybeError PutSchedule(const models::ThingSchedule& schedule) const override;
  Result<bool> DeleteSchedule(int64_t thing_id) const override;
  MaybeError SetAnchor(int64_t thing_id, Instant anchor, db::Transaction& tx) const override;
  // A reference, since without a surrounding transaction the lock would be gone as soon as the
  // statement ended.
  Result<models::ThingNotification> LockReminder(int64_t thing_id, db::Transaction& tx) const override;
  Result<std::vector<models::ReminderEntry>> GetReminders(std::optional<Instant> from,
                                                          std::optional<Instant> to) const override;

 private:
  // Shared, so the pool lives at least as long as the repository; it is used without a null check
  // and must be set.
  std::shared_ptr<db::Pool> db_;
};

// Two independent jobs: the calendar feeds, of which only a hash of the secret is handed in, and
// the daily digest, where ClaimDigest comes first and FinishDigest records the outcome and gives
// up the lease.
class ReminderDeliveryRepository final : public interfaces::ReminderDeliveryRepository {
 public:
  explicit ReminderDeliveryRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  MaybeError PutCalendarFeed(int64_t user_id, std::string_view secret_hash) const override;
  Result<bool> DeleteCalendarFeed(int64_t user_id) const override;
  Result<std::optional<Instant>> GetCalendarFeed(int64_t user_id) const override;
  Result<bool> CalendarFeedExists(std::string_view secret_hash) const override;
  // `lease_until` should lie beyond the time one attempt takes: a sender that dies without
  // FinishDigest blocks the day until then, while a lease that is too short lets a second sender
  // start alongside the first.
  Result<std::optional<models::DigestClaim>> ClaimDigest(std::string_view day, Instant now,
                                                         Instant lease_until) const override;
  MaybeError FinishDigest(std::string_view day, std::string_view status, const std::vector<std::string>& delivered,
                          std::string_view last_error, Instant next_attempt) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

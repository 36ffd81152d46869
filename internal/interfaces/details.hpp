#pragma once
// Role interfaces of the details of things, their repeat rules and the delivery of reminders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/models/details.hpp"
#include "internal/db/transaction.hpp"

namespace nookery::interfaces {

class ThingDetailsRepository {
 public:
  virtual ~ThingDetailsRepository() = default;
  // Nothing when the thing has no details stored yet.
  virtual Result<std::optional<models::ThingDetails>> GetDetails(int64_t thing_id) const = 0;
  // Replaces the whole record (inserting it the first time). A missing thing is a foreign-key error.
  virtual MaybeError PutDetails(const models::ThingDetails& details, db::Transaction* tx = nullptr) const = 0;

  // The no-rows error when the thing has no rule.
  virtual Result<models::ThingSchedule> GetSchedule(int64_t thing_id, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError PutSchedule(const models::ThingSchedule& schedule) const = 0;
  // False when there was no rule.
  virtual Result<bool> DeleteSchedule(int64_t thing_id) const = 0;
  virtual MaybeError SetAnchor(int64_t thing_id, Instant anchor, db::Transaction& tx) const = 0;

  // The reminder row locked until the transaction ends; the no-rows error when there is none.
  virtual Result<models::ThingNotification> LockReminder(int64_t thing_id, db::Transaction& tx) const = 0;

  // Reminders dated in [from, to), soonest first; no bound where a side is empty.
  virtual Result<std::vector<models::ReminderEntry>> GetReminders(std::optional<Instant> from,
                                                                  std::optional<Instant> to) const = 0;
};

class ReminderDeliveryRepository {
 public:
  virtual ~ReminderDeliveryRepository() = default;

  // The user's feed: its secret's SHA-256 (32 bytes) replaces any earlier one.
  virtual MaybeError PutCalendarFeed(int64_t user_id, std::string_view secret_hash) const = 0;
  // False when the user had no feed.
  virtual Result<bool> DeleteCalendarFeed(int64_t user_id) const = 0;
  // When the user's feed was made; nothing when there is none.
  virtual Result<std::optional<Instant>> GetCalendarFeed(int64_t user_id) const = 0;
  virtual Result<bool> CalendarFeedExists(std::string_view secret_hash) const = 0;

  // Takes the day's digest for this caller until `lease_until`: a new day, or a pending one whose
  // earlier holder's lease ran out and whose next attempt is due at `now`. Nothing when another
  // holds it or it is finished.
  virtual Result<std::optional<models::DigestClaim>> ClaimDigest(std::string_view day, Instant now,
                                                                 Instant lease_until) const = 0;
  // Ends the claim: status "sent", "empty" or "failed" are final; "pending" waits for `next_attempt`.
  virtual MaybeError FinishDigest(std::string_view day, std::string_view status,
                                  const std::vector<std::string>& delivered, std::string_view last_error,
                                  Instant next_attempt) const = 0;
};

}  // namespace nookery::interfaces

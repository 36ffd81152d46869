/*
 * Changes a thing's reminder date and turns storage errors into HTTP errors. SetNotificationDate
 * does a get, then an add or an update, then a read of the stored row, with no transaction around
 * them, so it handles a row that appears in between. MarkDone locks, reads and writes inside one
 * transaction and commits before it reads the result back. Small helpers choose the status and the
 * time zone.
 */
#include "internal/services/reminders/notifications.hpp"

#include <algorithm>

#include <date/tz.h>

#include "internal/middleware/timezone/timezone.hpp"
#include "internal/reminders/repeat.hpp"

namespace nookery::services::reminders {

namespace {

namespace rules = nookery::reminders;

Error Failed(const Error& err) { return HttpError(500, err.message()); }

// 404 {} when the thing does not exist (or is not kept anywhere, which hides it everywhere else).
Error MissingThingOr400(const interfaces::ThingRepository& things, int64_t thing_id) {
  // Called once the notification was not found: a thing that exists then means a 400, a missing
  // one a 404 and a failed lookup a 500.
  auto thing = things.Get(thing_id);
  if (thing) return HttpError(400, "");
  return thing.error().is_no_rows() ? HttpError(404, "") : Failed(thing.error());
}

// A name LookupZone does not know falls back to UTC, so a schedule with such a zone can still be
// moved.
const date::time_zone* ZoneOrUtc(const std::string& name) {
  const date::time_zone* zone = middleware::timezone::LookupZone(name);
  return zone != nullptr ? zone : middleware::timezone::LookupZone("UTC");
}

}  // namespace

Result<models::ThingNotification> SetNotificationDate(const interfaces::ThingNotificationRepository& notifications,
                                                      int64_t thing_id, Instant when) {
  auto existing = notifications.Get(thing_id);
  if (!existing && !existing.error().is_no_rows()) return std::unexpected(Failed(existing.error()));
  bool has_one = existing.has_value();
  MaybeError written;
  if (!has_one) {
    written = notifications.Add(models::AddThingNotificationRequest{.thing_id = thing_id, .notification_date = when});
    if (written && written->is_unique_violation()) {
      // Another request added one in between: change that one instead.
      written.reset();
      has_one = true;
    } else if (written && written->is_foreign_key_violation()) {
      return std::unexpected(HttpError(404, ""));
    }
  }
  if (has_one) {
    written = notifications.Update(models::UpdateThingNotificationRequest{.thing_id = thing_id, .notification_date = when});
  }
  if (written) return std::unexpected(Failed(*written));
  auto stored = notifications.Get(thing_id);
  if (!stored) return std::unexpected(Failed(stored.error()));
  return stored;
}

Result<std::optional<models::ThingNotification>> MarkDone(const interfaces::UnitOfWork& work,
                                                          const interfaces::ThingRepository& things,
                                                          const interfaces::ThingDetailsRepository& details,
                                                          const interfaces::ThingNotificationRepository& notifications,
                                                          int64_t thing_id, SysMicros now) {
  auto tx = work.Begin();
  if (!tx) return std::unexpected(Failed(tx.error()));
  auto current = details.LockReminder(thing_id, *tx);
  if (!current) {
    if (!current.error().is_no_rows()) return std::unexpected(Failed(current.error()));
    return std::unexpected(MissingThingOr400(things, thing_id));
  }
  auto schedule = details.GetSchedule(thing_id, &*tx);
  if (!schedule && !schedule.error().is_no_rows()) return std::unexpected(Failed(schedule.error()));
  if (!schedule) {
    if (auto err = notifications.Delete(thing_id, &*tx)) return std::unexpected(Failed(*err));
    if (auto err = tx->Commit()) return std::unexpected(Failed(*err));
    return std::optional<models::ThingNotification>();
  }

  const date::time_zone* zone = ZoneOrUtc(schedule->timezone);
  const rules::Rule rule{schedule->every, rules::ParseUnit(schedule->unit).value_or(rules::Unit::kDays)};
  const SysMicros date = current->notification_date.utc();
  // The anchor holds as long as the current date lies on its series. Anchored on the 1st and
  // repeating every 7 days, the 15th keeps the anchor, while a date moved to the 16th starts a new
  // series there.
  const SysMicros start =
      schedule->anchor && rules::OnSeries(schedule->anchor->utc(), rule, zone, date) ? schedule->anchor->utc() : date;
  // Counting from the later of now and the date covers early and late answers. Weekly from the 1st
  // with the date on the 8th: done on the 6th gives the 15th, not the 8th again; done on the 20th
  // gives the 22nd.
  const SysMicros next = rules::NextAfter(start, rule, zone, std::max(now, date));
  if (auto err = notifications.Update(
          models::UpdateThingNotificationRequest{.thing_id = thing_id, .notification_date = Instant(next)}, &*tx)) {
    return std::unexpected(Failed(*err));
  }
  // Stored in the same transaction as the date, so the next call finds a date and an anchor that
  // belong together.
  if (auto err = details.SetAnchor(thing_id, Instant(start), *tx)) return std::unexpected(Failed(*err));
  if (auto err = tx->Commit()) return std::unexpected(Failed(*err));
  auto moved = notifications.Get(thing_id);
  if (!moved) return std::unexpected(Failed(moved.error()));
  return std::optional<models::ThingNotification>(std::move(*moved));
}

}  // namespace nookery::services::reminders

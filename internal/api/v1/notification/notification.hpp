#pragma once
// A thing's notification (its one reminder date), and the list of those whose date has passed.
// Each factory takes the notification repository.
//
//   GET    /api/v1/things/notifications/:thingId<int>  GetThingNotificationHandler          404 {} when none
//   GET    /api/v1/things/notifications/expired        GetExpiredThingNotificationsHandler  by the database clock
//   POST   /api/v1/things/notifications                AddThingNotificationHandler          400 {} for a second one
//                                                                                           or an unknown thing
//   PUT    /api/v1/things/notifications/:thingId<int>  UpdateThingNotificationHandler       400 {} when none
//   DELETE /api/v1/things/notifications/:thingId<int>  DeleteThingNotificationHandler       400 {} when none
//
// Request dates are RFC 3339 and keep the offset written; answers print every date in the
// caller's zone.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/core/error.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::api::v1::notification {

http::Handler GetThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications);
// Latest date first. A reminder whose thing has lost its place link is still listed, with
// place_id 0 and an empty place_title, so one such row never breaks the list.
http::Handler GetExpiredThingNotificationsHandler(const interfaces::ThingNotificationRepository& notifications);
http::Handler AddThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications);
// The reminder is looked up before the date is read: a bad date for a thing without one is 400 {}.
http::Handler UpdateThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications);
http::Handler DeleteThingNotificationHandler(const interfaces::ThingNotificationRepository& notifications);

// 400 {} for a thing without a notification (these routes answer so), else 500.
inline Error MissingIs400(const Error& err) {
  return err.is_no_rows() ? HttpError(400, "") : HttpError(500, err.message());
}

}  // namespace nookery::api::v1::notification

#pragma once
// A thing's one reminder date, and the list of reminders whose date has passed. Each factory
// takes the container once, at route registration.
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
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::notification {

http::Handler GetThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// Latest date first. A reminder whose thing has lost its place link is still listed, with
// place_id 0 and an empty place_title, so one such row never breaks the list.
http::Handler GetExpiredThingNotificationsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler AddThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// The reminder is looked up before the date is read: a bad date for a thing without one is 400 {}.
http::Handler UpdateThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler DeleteThingNotificationHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::notification

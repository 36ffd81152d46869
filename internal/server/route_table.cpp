/*
 * Holds the API's routes as one ordered table and puts them on a router group. A row joins a
 * method, a path pattern, the handler's name as text and a factory that makes the handler from the
 * service container. The table is built on first use and then only read: RouteTable shows it to
 * other code as a span, and registerHandlers walks the same span, so what is listed and what is
 * served come from one place. A new endpoint therefore needs its header above and a row here, with
 * no further registration code.
 */
#include "internal/server/route_table.hpp"

#include <vector>

// Each resource's handlers, as they are built:
// (add the resource's header here when its first row below is switched on)
#include "internal/api/v1/place/place.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/api/v1/image/image.hpp"
#include "internal/api/v1/place/delete_place.hpp"
#include "internal/api/v1/thing/delete_thing.hpp"
#include "internal/api/v1/search/search.hpp"
#include "internal/api/v1/importer/importer.hpp"
#include "internal/api/v1/details/details.hpp"
#include "internal/api/v1/schedule/schedule.hpp"
#include "internal/api/v1/calendar/calendar.hpp"
#include "internal/api/v1/backup/backup.hpp"
#include "internal/api/v1/settings/settings.hpp"

namespace nookery::server {

namespace {

// The API's routes in the order they are tried. A row is switched on (uncommented) when its
// handler is built; the order of the rows never changes.
const std::vector<RouteEntry>& Routes() {
  // Patterns start at "/v1"; the "/api" in front comes from the group. The login row must stay in
  // step with JWTConfig::login_path, "/api/v1/auth/login": if only one of them changed, the guard
  // would ask for a token on the very request that is meant to obtain one. One path may fill
  // several rows that differ in method, as "/v1/calendar" does with GET, POST and DELETE. Where
  // two patterns of one method look alike, a literal segment or the <int> mark tells them apart:
  // "/v1/places/tree" is no number, so it does not compete with "/v1/places/:placeId<int>".
  static const std::vector<RouteEntry> routes = {
    {"POST", "/v1/auth/login", "LoginHandler", api::v1::auth::LoginHandler},  // 1
    {"GET", "/v1/auth/check", "CheckAuthHandler", api::v1::auth::CheckAuthHandler},  // 2
    {"GET", "/v1/places", "GetPlacesHandler", api::v1::place::GetPlacesHandler},  // 3
    {"GET", "/v1/places/tree", "GetPlaceTreeHandler", api::v1::place::GetPlaceTreeHandler},  // 4
    {"GET", "/v1/places/:placeId<int>", "GetPlaceHandler", api::v1::place::GetPlaceHandler},  // 5
    {"GET", "/v1/places/:parentPlaceId<int>/nested", "GetNestedPlacesHandler", api::v1::place::GetNestedPlacesHandler},  // 6
    {"POST", "/v1/places", "AddPlaceHandler", api::v1::place::AddPlaceHandler},  // 7
    {"PUT", "/v1/places/:placeId<int>", "UpdatePlaceHandler", api::v1::place::UpdatePlaceHandler},  // 8
    {"DELETE", "/v1/places/:placeId<int>", "DeletePlaceHandler", api::v1::place::DeletePlaceHandler},  // 9
    {"GET", "/v1/things/:thingId<int>", "GetThingHandler", api::v1::thing::GetThingHandler},  // 10
    {"GET", "/v1/things/search/:search", "SearchThingHandler", api::v1::thing::SearchThingHandler},  // 11
    {"GET", "/v1/things/place/:placeId<int>", "GetPlaceThingsHandler", api::v1::thing::GetPlaceThingsHandler},  // 12
    {"POST", "/v1/things", "AddThingHandler", api::v1::thing::AddThingHandler},  // 13
    {"PUT", "/v1/things/:thingId<int>", "UpdateThingHandler", api::v1::thing::UpdateThingHandler},  // 14
    {"DELETE", "/v1/things/:thingId<int>", "DeleteThingHandler", api::v1::thing::DeleteThingHandler},  // 15
    {"GET", "/v1/images/place/:placeId<int>", "GetPlaceImagesHandler", api::v1::image::GetPlaceImagesHandler},  // 16
    {"GET", "/v1/images/thing/:thingId<int>", "GetThingImagesHandler", api::v1::image::GetThingImagesHandler},  // 17
    {"POST", "/v1/images", "AddImageHandler", api::v1::image::AddImageHandler},  // 18
    {"DELETE", "/v1/images/place/:imageId<int>", "DeletePlaceImageHandler", api::v1::image::DeletePlaceImageHandler},  // 19
    {"DELETE", "/v1/images/thing/:imageId<int>", "DeleteThingImageHandler", api::v1::image::DeleteThingImageHandler},  // 20
    {"GET", "/v1/tags", "GetTagsHandler", api::v1::tag::GetTagsHandler},  // 21
    {"GET", "/v1/tags/:tagId<int>", "GetTagHandler", api::v1::tag::GetTagHandler},  // 22
    {"GET", "/v1/tags/thing/:thingId<int>", "GetThingTagsHandler", api::v1::tag::GetThingTagsHandler},  // 23
    {"POST", "/v1/tags", "AddTagHandler", api::v1::tag::AddTagHandler},  // 24
    {"POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", "AddThingTagHandler", api::v1::tag::AddThingTagHandler},  // 25
    {"PUT", "/v1/tags/:tagId<int>", "UpdateTagHandler", api::v1::tag::UpdateTagHandler},  // 26
    {"DELETE", "/v1/tags/:tagId<int>", "DeleteTagHandler", api::v1::tag::DeleteTagHandler},  // 27
    {"DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", "DeleteThingTagHandler", api::v1::tag::DeleteThingTagHandler},  // 28
    {"GET", "/v1/things/notifications/:thingId<int>", "GetThingNotificationHandler", api::v1::notification::GetThingNotificationHandler},  // 29
    {"GET", "/v1/things/notifications/expired", "GetExpiredThingNotificationsHandler", api::v1::notification::GetExpiredThingNotificationsHandler},  // 30
    {"POST", "/v1/things/notifications", "AddThingNotificationHandler", api::v1::notification::AddThingNotificationHandler},  // 31
    {"PUT", "/v1/things/notifications/:thingId<int>", "UpdateThingNotificationHandler", api::v1::notification::UpdateThingNotificationHandler},  // 32
    {"DELETE", "/v1/things/notifications/:thingId<int>", "DeleteThingNotificationHandler", api::v1::notification::DeleteThingNotificationHandler},  // 33
    {"POST", "/v1/users", "AddUserHandler", api::v1::user::AddUserHandler},  // 34
    {"PUT", "/v1/users", "UpdateUserHandler", api::v1::user::UpdateUserHandler},  // 35
    {"GET", "/v1/search", "SearchHandler", api::v1::search::SearchHandler},
    {"GET", "/v1/tags/:tagId<int>/things", "GetTagThingsHandler", api::v1::search::GetTagThingsHandler},
    // Details of things and reminders that repeat and reach people. Each of these paths has more
    // segments than the thing routes above, so none of them can take one of their requests.
    {"GET", "/v1/things/:thingId<int>/details", "GetThingDetailsHandler", api::v1::details::GetThingDetailsHandler},
    {"PUT", "/v1/things/:thingId<int>/details", "PutThingDetailsHandler", api::v1::details::PutThingDetailsHandler},
    {"POST", "/v1/things/:thingId<int>/details/remind", "RemindFromDetailsHandler",
     api::v1::details::RemindFromDetailsHandler},
    {"GET", "/v1/things/:thingId<int>/schedule", "GetThingScheduleHandler", api::v1::schedule::GetThingScheduleHandler},
    {"PUT", "/v1/things/:thingId<int>/schedule", "PutThingScheduleHandler", api::v1::schedule::PutThingScheduleHandler},
    {"DELETE", "/v1/things/:thingId<int>/schedule", "DeleteThingScheduleHandler",
     api::v1::schedule::DeleteThingScheduleHandler},
    {"POST", "/v1/things/:thingId<int>/schedule/done", "MarkReminderDoneHandler",
     api::v1::schedule::MarkReminderDoneHandler},
    {"GET", "/v1/reminders/upcoming", "GetUpcomingRemindersHandler", api::v1::schedule::GetUpcomingRemindersHandler},
    {"GET", "/v1/calendar", "GetCalendarFeedHandler", api::v1::calendar::GetCalendarFeedHandler},
    {"POST", "/v1/calendar", "CreateCalendarFeedHandler", api::v1::calendar::CreateCalendarFeedHandler},
    {"POST", "/v1/import", "ImportHandler", api::v1::importer::ImportHandler},
    {"DELETE", "/v1/calendar", "DeleteCalendarFeedHandler", api::v1::calendar::DeleteCalendarFeedHandler},
    {"GET", "/v1/backup", "GetBackupHandler", api::v1::backup::GetBackupHandler},
    {"GET", "/v1/users", "GetUsersHandler", api::v1::user::GetUsersHandler},
    {"DELETE", "/v1/users/:userId<int>", "DeleteUserHandler", api::v1::user::DeleteUserHandler},
    {"GET", "/v1/settings/public", "PublicSettingsHandler", api::v1::settings::PublicSettingsHandler},
  };
  // A reference to the one static table, not a copy. The language runs its initialisation once
  // even when several threads make the first call together, and since the vector is const, its
  // rows keep their addresses from then on.
  return routes;
}

}  // namespace

// The span owns nothing; it stays valid after the call because it views the static vector, which
// lives until the program ends. Returning a span over a local vector here would leave callers with
// dangling rows.
std::span<const RouteEntry> RouteTable() { return Routes(); }

// Meant for setting up a group before it serves requests: the factories run here, during
// registration, not when a request arrives. Calling it for a second group would run them again and
// give that group handlers of its own, while both share the container passed in.
void registerHandlers(Group& group, const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  // Goes from the first row to the last, so the group receives the routes in table order. Sorting
  // or grouping them here would change which pattern is tried first.
  for (const RouteEntry& route : RouteTable()) {
    // The factory's result goes straight to the group, and this function keeps no handler itself.
    // The row's name column plays no part in it, so a wrong name would not change which handler
    // answers; the factory column alone decides that.
    group.Add(route.method, route.pattern, route.factory(container));
  }
}

}  // namespace nookery::server

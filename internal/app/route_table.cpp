#include "internal/app/route_table.hpp"

#include <vector>

#include "internal/api/v1/place/place.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/api/v1/image/image.hpp"
#include "internal/api/v1/thing/delete_thing.hpp"
#include "internal/api/v1/search/search.hpp"
#include "internal/api/v1/importer/importer.hpp"
#include "internal/api/v1/details/details.hpp"
#include "internal/api/v1/schedule/schedule.hpp"
#include "internal/api/v1/calendar/calendar.hpp"
#include "internal/api/v1/backup/backup.hpp"
#include "internal/api/v1/settings/settings.hpp"

namespace nookery::app {

namespace {

using Container = std::shared_ptr<const interfaces::ServiceProvider>;
using Roles = interfaces::ServiceProvider;

// A handler made from exactly the roles it takes, each read from the container once, here. The
// container outlives the router that keeps the handlers.
template <auto Make, auto... Role>
http::Handler With(Container c) {
  return Make(((*c).*Role)()...);
}

// The API's routes in the order they are tried; the order of the rows never changes.
const std::vector<RouteEntry>& Routes() {
  static const std::vector<RouteEntry> routes = {
    {"POST", "/v1/auth/login", "login", "LoginHandler", api::v1::auth::LoginHandler},
    {"GET", "/v1/auth/check", "checkAuth", "CheckAuthHandler", api::v1::auth::CheckAuthHandler},
    {"GET", "/v1/places", "getPlaces", "GetPlacesHandler", With<api::v1::place::GetPlacesHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/tree", "getPlaceTree", "GetPlaceTreeHandler", With<api::v1::place::GetPlaceTreeHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/:placeId<int>", "getPlace", "GetPlaceHandler", With<api::v1::place::GetPlaceHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/:parentPlaceId<int>/nested", "getNestedPlaces", "GetNestedPlacesHandler", With<api::v1::place::GetNestedPlacesHandler, &Roles::GetPlaceRepository>},
    {"POST", "/v1/places", "addPlace", "AddPlaceHandler", With<api::v1::place::AddPlaceHandler, &Roles::GetPlaceRepository>},
    {"PUT", "/v1/places/:placeId<int>", "updatePlace", "UpdatePlaceHandler", With<api::v1::place::UpdatePlaceHandler, &Roles::GetPlaceRepository>},
    {"DELETE", "/v1/places/:placeId<int>", "deletePlace", "DeletePlaceHandler", [](Container c) { return api::v1::place::DeletePlaceHandler(*c); }},
    {"GET", "/v1/things/:thingId<int>", "getThing", "GetThingHandler", api::v1::thing::GetThingHandler},
    {"GET", "/v1/things/search/:search", "searchThings", "SearchThingHandler", api::v1::thing::SearchThingHandler},
    {"GET", "/v1/things/place/:placeId<int>", "getPlaceThings", "GetPlaceThingsHandler", api::v1::thing::GetPlaceThingsHandler},
    {"POST", "/v1/things", "addThing", "AddThingHandler", api::v1::thing::AddThingHandler},
    {"PUT", "/v1/things/:thingId<int>", "updateThing", "UpdateThingHandler", api::v1::thing::UpdateThingHandler},
    {"DELETE", "/v1/things/:thingId<int>", "deleteThing", "DeleteThingHandler", api::v1::thing::DeleteThingHandler},
    {"GET", "/v1/images/place/:placeId<int>", "getPlaceImages", "GetPlaceImagesHandler", api::v1::image::GetPlaceImagesHandler},
    {"GET", "/v1/images/thing/:thingId<int>", "getThingImages", "GetThingImagesHandler", api::v1::image::GetThingImagesHandler},
    {"POST", "/v1/images", "addImages", "AddImageHandler", api::v1::image::AddImageHandler},
    {"DELETE", "/v1/images/place/:imageId<int>", "deletePlaceImage", "DeletePlaceImageHandler", api::v1::image::DeletePlaceImageHandler},
    {"DELETE", "/v1/images/thing/:imageId<int>", "deleteThingImage", "DeleteThingImageHandler", api::v1::image::DeleteThingImageHandler},
    {"GET", "/v1/tags", "getTags", "GetTagsHandler", api::v1::tag::GetTagsHandler},
    {"GET", "/v1/tags/:tagId<int>", "getTag", "GetTagHandler", api::v1::tag::GetTagHandler},
    {"GET", "/v1/tags/thing/:thingId<int>", "getThingTags", "GetThingTagsHandler", api::v1::tag::GetThingTagsHandler},
    {"POST", "/v1/tags", "addTag", "AddTagHandler", api::v1::tag::AddTagHandler},
    {"POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", "addThingTag", "AddThingTagHandler", api::v1::tag::AddThingTagHandler},
    {"PUT", "/v1/tags/:tagId<int>", "updateTag", "UpdateTagHandler", api::v1::tag::UpdateTagHandler},
    {"DELETE", "/v1/tags/:tagId<int>", "deleteTag", "DeleteTagHandler", api::v1::tag::DeleteTagHandler},
    {"DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", "deleteThingTag", "DeleteThingTagHandler", api::v1::tag::DeleteThingTagHandler},
    {"GET", "/v1/things/notifications/:thingId<int>", "getThingNotification", "GetThingNotificationHandler", api::v1::notification::GetThingNotificationHandler},
    {"GET", "/v1/things/notifications/expired", "getExpiredThingNotifications", "GetExpiredThingNotificationsHandler", api::v1::notification::GetExpiredThingNotificationsHandler},
    {"POST", "/v1/things/notifications", "addThingNotification", "AddThingNotificationHandler", api::v1::notification::AddThingNotificationHandler},
    {"PUT", "/v1/things/notifications/:thingId<int>", "updateThingNotification", "UpdateThingNotificationHandler", api::v1::notification::UpdateThingNotificationHandler},
    {"DELETE", "/v1/things/notifications/:thingId<int>", "deleteThingNotification", "DeleteThingNotificationHandler", api::v1::notification::DeleteThingNotificationHandler},
    {"POST", "/v1/users", "addUser", "AddUserHandler", api::v1::user::AddUserHandler},
    {"PUT", "/v1/users", "updateUser", "UpdateUserHandler", api::v1::user::UpdateUserHandler},
    {"GET", "/v1/search", "search", "SearchHandler", api::v1::search::SearchHandler},
    {"GET", "/v1/tags/:tagId<int>/things", "getTagThings", "GetTagThingsHandler", api::v1::search::GetTagThingsHandler},
    // Details of things and reminders that repeat and reach people. Each of these paths has more
    // segments than the thing routes above, so none of them can take one of their requests.
    {"GET", "/v1/things/:thingId<int>/details", "getThingDetails", "GetThingDetailsHandler", api::v1::details::GetThingDetailsHandler},
    {"PUT", "/v1/things/:thingId<int>/details", "putThingDetails", "PutThingDetailsHandler", api::v1::details::PutThingDetailsHandler},
    {"POST", "/v1/things/:thingId<int>/details/remind", "remindFromDetails", "RemindFromDetailsHandler",
     api::v1::details::RemindFromDetailsHandler},
    {"GET", "/v1/things/:thingId<int>/schedule", "getThingSchedule", "GetThingScheduleHandler", api::v1::schedule::GetThingScheduleHandler},
    {"PUT", "/v1/things/:thingId<int>/schedule", "putThingSchedule", "PutThingScheduleHandler", api::v1::schedule::PutThingScheduleHandler},
    {"DELETE", "/v1/things/:thingId<int>/schedule", "deleteThingSchedule", "DeleteThingScheduleHandler",
     api::v1::schedule::DeleteThingScheduleHandler},
    {"POST", "/v1/things/:thingId<int>/schedule/done", "markReminderDone", "MarkReminderDoneHandler",
     api::v1::schedule::MarkReminderDoneHandler},
    {"GET", "/v1/reminders/upcoming", "getUpcomingReminders", "GetUpcomingRemindersHandler", api::v1::schedule::GetUpcomingRemindersHandler},
    {"GET", "/v1/calendar", "getCalendarFeed", "GetCalendarFeedHandler", api::v1::calendar::GetCalendarFeedHandler},
    {"POST", "/v1/calendar", "createCalendarFeed", "CreateCalendarFeedHandler", api::v1::calendar::CreateCalendarFeedHandler},
    {"POST", "/v1/import", "importHousehold", "ImportHandler", api::v1::importer::ImportHandler},
    {"DELETE", "/v1/calendar", "deleteCalendarFeed", "DeleteCalendarFeedHandler", api::v1::calendar::DeleteCalendarFeedHandler},
    {"GET", "/v1/backup", "getBackup", "GetBackupHandler", api::v1::backup::GetBackupHandler},
    {"GET", "/v1/users", "getUsers", "GetUsersHandler", api::v1::user::GetUsersHandler},
    {"DELETE", "/v1/users/:userId<int>", "deleteUser", "DeleteUserHandler", api::v1::user::DeleteUserHandler},
    {"GET", "/v1/settings/public", "getPublicSettings", "PublicSettingsHandler", api::v1::settings::PublicSettingsHandler},
  };
  return routes;
}

}  // namespace

std::span<const RouteEntry> RouteTable() { return Routes(); }

void RegisterHandlers(server::Group& group, const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  for (const RouteEntry& route : RouteTable()) {
    group.Add(route.method, route.pattern, route.factory(container));
  }
}

}  // namespace nookery::app

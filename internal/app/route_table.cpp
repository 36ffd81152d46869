/*
 * Holds the API's routes as one static table and turns its rows into handlers registered on a
 * group. A row pairs its strings with a plain function pointer, an instance of the With template,
 * so the table can be built and read with no container at hand; process.cpp hands it to the
 * OpenAPI document that way. RegisterHandlers later walks the same rows and calls each factory
 * with the container, and only then are the getters called and the handlers made. Routes owns the
 * rows, and RouteTable lends them out as a view, so the document and the router work from one
 * list.
 */
#include "internal/app/route_table.hpp"

#include <functional>
#include <vector>

#include "internal/api/v1/place/place.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/notification/notification.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/api/v1/image/image.hpp"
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

// The multi-step writes over the container's roles.
services::inventory::Inventory InventoryOf(const Roles& c) {
  // Every call builds a new Inventory, so each handler whose row names InventoryOf gets one of its
  // own, put together from the getters when the row's factory runs. The braces fill an aggregate
  // with designated initializers, which C++ accepts only in the order the members are declared: a
  // role added here has to stand at the same place as in that struct. The Inventory is returned as
  // a temporary, so nothing is copied or moved on the way out.
  return services::inventory::Inventory({
      .work = c.GetUnitOfWork(),
      .places = c.GetPlaceRepository(),
      .place_things = c.GetPlaceThingRepository(),
      .things = c.GetThingRepository(),
      .tags = c.GetTagRepository(),
      .thing_tags = c.GetThingTagRepository(),
      .place_images = c.GetPlaceImageRepository(),
      .thing_images = c.GetThingImageRepository(),
      .reminders = c.GetThingNotificationRepository(),
      .journal = c.GetFileJournalRepository(),
      .files = c.GetFileRepository(),
  });
}

// A handler made from exactly the roles it takes (a getter of the container, or InventoryOf),
// each read from the container once, here. The container outlives the router that keeps the
// handlers.
template <auto Make, auto... Role>
http::Handler With(Container c) {
  // std::invoke lets both kinds of Role stand in one list: a member pointer is called on the
  // container, a free function such as InventoryOf is called with it. The updatePlace row thus
  // becomes UpdatePlaceHandler(InventoryOf(*c), c->GetPlaceRepository()). The roles must be listed
  // in the order of Make's parameters, but C++ does not fix the order in which they are evaluated,
  // so no getter may count on another having run first. The container must not be null, as it is
  // dereferenced here. Make receives only the roles, and c, this call's share of the container, is
  // released on return.
  return Make(std::invoke(Role, *c)...);
}

// The API's routes in the order they are tried; the order of the rows never changes.
const std::vector<RouteEntry>& Routes() {
  // The table is built on the first call and kept until the process exits; C++ makes that first
  // initialization happen once even if several threads arrive together. The strings are literals,
  // so the string_views in the rows stay valid as well. Since earlier rows win, a new row belongs
  // below nothing of the same method that could match its requests: GET "/v1/places/tree" stands
  // above GET "/v1/places/:placeId<int>", for example. The compiler checks the factory but not the
  // texts beside it, so renaming a handler means changing both the With argument and the name in
  // quotes.
  static const std::vector<RouteEntry> routes = {
    {"POST", "/v1/auth/login", "login", "LoginHandler", With<api::v1::auth::LoginHandler, &Roles::GetAuthService, &Roles::GetUserRepository, &Roles::GetEnvService>},
    {"GET", "/v1/auth/check", "checkAuth", "CheckAuthHandler", With<api::v1::auth::CheckAuthHandler, &Roles::GetUserRepository>},
    {"GET", "/v1/places", "getPlaces", "GetPlacesHandler", With<api::v1::place::GetPlacesHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/tree", "getPlaceTree", "GetPlaceTreeHandler", With<api::v1::place::GetPlaceTreeHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/:placeId<int>", "getPlace", "GetPlaceHandler", With<api::v1::place::GetPlaceHandler, &Roles::GetPlaceRepository>},
    {"GET", "/v1/places/:parentPlaceId<int>/nested", "getNestedPlaces", "GetNestedPlacesHandler", With<api::v1::place::GetNestedPlacesHandler, &Roles::GetPlaceRepository>},
    {"POST", "/v1/places", "addPlace", "AddPlaceHandler", With<api::v1::place::AddPlaceHandler, InventoryOf, &Roles::GetPlaceRepository>},
    {"PUT", "/v1/places/:placeId<int>", "updatePlace", "UpdatePlaceHandler", With<api::v1::place::UpdatePlaceHandler, InventoryOf, &Roles::GetPlaceRepository>},
    {"DELETE", "/v1/places/:placeId<int>", "deletePlace", "DeletePlaceHandler", With<api::v1::place::DeletePlaceHandler, InventoryOf>},
    {"GET", "/v1/things/:thingId<int>", "getThing", "GetThingHandler", With<api::v1::thing::GetThingHandler, &Roles::GetThingRepository>},
    {"GET", "/v1/things/search/:search", "searchThings", "SearchThingHandler", With<api::v1::thing::SearchThingHandler, &Roles::GetThingRepository>},
    {"GET", "/v1/things/place/:placeId<int>", "getPlaceThings", "GetPlaceThingsHandler", With<api::v1::thing::GetPlaceThingsHandler, &Roles::GetThingRepository, &Roles::GetThingTagRepository>},
    {"POST", "/v1/things", "addThing", "AddThingHandler", With<api::v1::thing::AddThingHandler, InventoryOf, &Roles::GetThingRepository>},
    {"PUT", "/v1/things/:thingId<int>", "updateThing", "UpdateThingHandler", With<api::v1::thing::UpdateThingHandler, InventoryOf, &Roles::GetThingRepository>},
    {"DELETE", "/v1/things/:thingId<int>", "deleteThing", "DeleteThingHandler", With<api::v1::thing::DeleteThingHandler, InventoryOf>},
    {"GET", "/v1/images/place/:placeId<int>", "getPlaceImages", "GetPlaceImagesHandler", With<api::v1::image::GetPlaceImagesHandler, &Roles::GetPlaceImageRepository, &Roles::GetThingImageRepository>},
    {"GET", "/v1/images/thing/:thingId<int>", "getThingImages", "GetThingImagesHandler", With<api::v1::image::GetThingImagesHandler, &Roles::GetThingImageRepository>},
    {"POST", "/v1/images", "addImages", "AddImageHandler", With<api::v1::image::AddImageHandler, InventoryOf, &Roles::GetEnvService>},
    {"DELETE", "/v1/images/place/:imageId<int>", "deletePlaceImage", "DeletePlaceImageHandler", With<api::v1::image::DeletePlaceImageHandler, InventoryOf>},
    {"DELETE", "/v1/images/thing/:imageId<int>", "deleteThingImage", "DeleteThingImageHandler", With<api::v1::image::DeleteThingImageHandler, InventoryOf>},
    {"GET", "/v1/tags", "getTags", "GetTagsHandler", With<api::v1::tag::GetTagsHandler, &Roles::GetTagRepository>},
    {"GET", "/v1/tags/:tagId<int>", "getTag", "GetTagHandler", With<api::v1::tag::GetTagHandler, &Roles::GetTagRepository>},
    {"GET", "/v1/tags/thing/:thingId<int>", "getThingTags", "GetThingTagsHandler", With<api::v1::tag::GetThingTagsHandler, &Roles::GetTagRepository>},
    {"POST", "/v1/tags", "addTag", "AddTagHandler", With<api::v1::tag::AddTagHandler, &Roles::GetTagRepository>},
    {"POST", "/v1/tags/:tagId<int>/thing/:thingId<int>", "addThingTag", "AddThingTagHandler", With<api::v1::tag::AddThingTagHandler, &Roles::GetTagRepository, &Roles::GetThingRepository, &Roles::GetThingTagRepository>},
    {"PUT", "/v1/tags/:tagId<int>", "updateTag", "UpdateTagHandler", With<api::v1::tag::UpdateTagHandler, &Roles::GetTagRepository>},
    {"DELETE", "/v1/tags/:tagId<int>", "deleteTag", "DeleteTagHandler", With<api::v1::tag::DeleteTagHandler, InventoryOf>},
    {"DELETE", "/v1/tags/:tagId<int>/thing/:thingId<int>", "deleteThingTag", "DeleteThingTagHandler", With<api::v1::tag::DeleteThingTagHandler, &Roles::GetTagRepository, &Roles::GetThingRepository, &Roles::GetThingTagRepository>},
    {"GET", "/v1/things/notifications/:thingId<int>", "getThingNotification", "GetThingNotificationHandler", With<api::v1::notification::GetThingNotificationHandler, &Roles::GetThingNotificationRepository>},
    {"GET", "/v1/things/notifications/expired", "getExpiredThingNotifications", "GetExpiredThingNotificationsHandler", With<api::v1::notification::GetExpiredThingNotificationsHandler, &Roles::GetThingNotificationRepository>},
    {"POST", "/v1/things/notifications", "addThingNotification", "AddThingNotificationHandler", With<api::v1::notification::AddThingNotificationHandler, &Roles::GetThingNotificationRepository>},
    {"PUT", "/v1/things/notifications/:thingId<int>", "updateThingNotification", "UpdateThingNotificationHandler", With<api::v1::notification::UpdateThingNotificationHandler, &Roles::GetThingNotificationRepository>},
    {"DELETE", "/v1/things/notifications/:thingId<int>", "deleteThingNotification", "DeleteThingNotificationHandler", With<api::v1::notification::DeleteThingNotificationHandler, &Roles::GetThingNotificationRepository>},
    {"POST", "/v1/users", "addUser", "AddUserHandler", With<api::v1::user::AddUserHandler, &Roles::GetAuthService, &Roles::GetUserRepository>},
    {"PUT", "/v1/users", "updateUser", "UpdateUserHandler", With<api::v1::user::UpdateUserHandler, &Roles::GetAuthService, &Roles::GetUserRepository, &Roles::GetTokenUsers>},
    {"GET", "/v1/search", "search", "SearchHandler", With<api::v1::search::SearchHandler, &Roles::GetSearchRepository>},
    {"GET", "/v1/tags/:tagId<int>/things", "getTagThings", "GetTagThingsHandler", With<api::v1::search::GetTagThingsHandler, &Roles::GetSearchRepository>},
    // Details of things and reminders that repeat and reach people. Each of these paths has more
    // segments than the thing routes above, so none of them can take one of their requests.
    {"GET", "/v1/things/:thingId<int>/details", "getThingDetails", "GetThingDetailsHandler", With<api::v1::details::GetThingDetailsHandler, &Roles::GetThingRepository, &Roles::GetThingDetailsRepository>},
    {"PUT", "/v1/things/:thingId<int>/details", "putThingDetails", "PutThingDetailsHandler", With<api::v1::details::PutThingDetailsHandler, &Roles::GetThingRepository, &Roles::GetThingDetailsRepository>},
    {"POST", "/v1/things/:thingId<int>/details/remind", "remindFromDetails", "RemindFromDetailsHandler",
     With<api::v1::details::RemindFromDetailsHandler, &Roles::GetThingRepository, &Roles::GetThingDetailsRepository, &Roles::GetThingNotificationRepository>},
    {"GET", "/v1/things/:thingId<int>/schedule", "getThingSchedule", "GetThingScheduleHandler", With<api::v1::schedule::GetThingScheduleHandler, &Roles::GetThingDetailsRepository>},
    {"PUT", "/v1/things/:thingId<int>/schedule", "putThingSchedule", "PutThingScheduleHandler", With<api::v1::schedule::PutThingScheduleHandler, &Roles::GetThingRepository, &Roles::GetThingDetailsRepository>},
    {"DELETE", "/v1/things/:thingId<int>/schedule", "deleteThingSchedule", "DeleteThingScheduleHandler",
     With<api::v1::schedule::DeleteThingScheduleHandler, &Roles::GetThingDetailsRepository>},
    {"POST", "/v1/things/:thingId<int>/schedule/done", "markReminderDone", "MarkReminderDoneHandler",
     With<api::v1::schedule::MarkReminderDoneHandler, &Roles::GetUnitOfWork, &Roles::GetThingRepository, &Roles::GetThingDetailsRepository, &Roles::GetThingNotificationRepository>},
    {"GET", "/v1/reminders/upcoming", "getUpcomingReminders", "GetUpcomingRemindersHandler", With<api::v1::schedule::GetUpcomingRemindersHandler, &Roles::GetThingDetailsRepository>},
    {"GET", "/v1/calendar", "getCalendarFeed", "GetCalendarFeedHandler",
     With<api::v1::calendar::GetCalendarFeedHandler, &Roles::GetUserRepository, &Roles::GetReminderDeliveryRepository>},
    {"POST", "/v1/calendar", "createCalendarFeed", "CreateCalendarFeedHandler",
     With<api::v1::calendar::CreateCalendarFeedHandler, &Roles::GetUserRepository, &Roles::GetReminderDeliveryRepository>},
    {"POST", "/v1/import", "importHousehold", "ImportHandler",
     With<api::v1::importer::ImportHandler, &Roles::GetUnitOfWork>},
    {"DELETE", "/v1/calendar", "deleteCalendarFeed", "DeleteCalendarFeedHandler",
     With<api::v1::calendar::DeleteCalendarFeedHandler, &Roles::GetUserRepository, &Roles::GetReminderDeliveryRepository>},
    {"GET", "/v1/backup", "getBackup", "GetBackupHandler",
     With<api::v1::backup::GetBackupHandler, &Roles::GetEnvService, &Roles::GetFileRepository>},
    {"GET", "/v1/users", "getUsers", "GetUsersHandler", With<api::v1::user::GetUsersHandler, &Roles::GetUserRepository>},
    {"DELETE", "/v1/users/:userId<int>", "deleteUser", "DeleteUserHandler", With<api::v1::user::DeleteUserHandler, &Roles::GetUserRepository, &Roles::GetTokenUsers>},
    {"GET", "/v1/settings/public", "getPublicSettings", "PublicSettingsHandler", With<api::v1::settings::PublicSettingsHandler, &Roles::GetEnvService>},
  };
  // Returned by reference, so callers share the one table and no rows are copied; being const, it
  // cannot grow or move its rows under a reader.
  return routes;
}

}  // namespace

// The span is only a pointer and a length into the static vector. It may be kept and read from any
// thread while the process runs, because the vector it points into is never changed or freed
// before exit. Going through a span also keeps the container type private to these functions.
std::span<const RouteEntry> RouteTable() { return Routes(); }

// Init uses this to fill the "/api" group when Options.routes is empty. The container has to be
// non-null and has to stay alive as long as the group's handlers may be called, since the
// factories pass on its roles and not a share in it. If a factory or Add throws, the loop ends
// there and the rows before it are already in the group.
void RegisterHandlers(server::Group& group, const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  // Going from the first row to the last carries the table's order over to the group, and the
  // precedence between overlapping patterns rests on that order; sorting or grouping the rows here
  // would change which handler answers.
  for (const RouteEntry& route : RouteTable()) {
    // The factory takes the container by value, so each call holds its own share while it reads
    // the roles. What goes into the group is the finished handler, so a request does not run the
    // factory again. The pattern is relative: "/v1/tags" in the table is served as "/api/v1/tags"
    // once the group adds its prefix.
    group.Add(route.method, route.pattern, route.factory(container));
  }
}

}  // namespace nookery::app

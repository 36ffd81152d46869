/*
 * Assembles the server application from a service container and the caller's options. Init first
 * fills the parts, then defines a build function that sets up middleware, open routes, the token
 * guard and the /api group in that order, and hands both to Application.
 */
#include "internal/app/app.hpp"

#include "internal/api/v1/calendar/calendar.hpp"
#include "internal/app/route_table.hpp"
#include "internal/middleware/timezone/timezone.hpp"
#include "internal/server/cors.hpp"
#include "internal/server/error_handler.hpp"
#include "internal/server/guard.hpp"

namespace nookery::app {

std::unique_ptr<server::Application> Init(std::shared_ptr<const interfaces::ServiceProvider> container,
                                          Options options) {
  server::ApplicationParts parts;
  parts.static_files = std::move(options.static_files);
  parts.alerts = server::NewAlertSender(container);
  // Takes the alert sender, so parts.alerts must be set before this line.
  parts.error_handler = server::GetErrorHandler(container, parts.alerts);
  parts.observers = std::move(options.observers);
  // Refers to Init's own parameters, so it must run before Init returns; it also moves handlers
  // out of options, which makes it fit for one run.
  auto build = [&](server::Router& router) {
    router.Use(server::NewCORS(server::GetCORSConfig(container)));
    router.Use(server::NewRecover());
    router.Use(middleware::timezone::New());
    if (options.docs) router.Add("GET", "/docs/*", std::move(options.docs));
    if (options.metrics) router.Add("GET", "/metrics", std::move(options.metrics));
    // Calendar clients carry no token: the secret in the path is the key.
    router.Add("GET", "/calendar/:feed",
               api::v1::calendar::ServeCalendarFeedHandler(container->GetReminderDeliveryRepository(),
                                                           container->GetThingDetailsRepository(),
                                                           container->GetEnvService().GetPublicURL()));
    if (options.health) router.Add("GET", "/healthz", std::move(options.health));
    router.UseStep(server::GuardCovers, server::NewGuardStep(server::GetJWTConfig(container)));
    server::Group api(router, "/api");
    // Routes given in the options replace the standard set; they are not added to it.
    if (options.routes) {
      options.routes(api, container);
    } else {
      RegisterHandlers(api, container);
    }
  };
  return std::make_unique<server::Application>(std::move(parts), build);
}

}  // namespace nookery::app

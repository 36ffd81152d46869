#pragma once
// The single list of the API's routes, registered into the guarded "/api" group in order.

#include <memory>
#include <span>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/server/router.hpp"

namespace nookery::app {

// Makes a route's handler; called once, at registration, with the container the handler keeps.
using HandlerFactory = http::Handler (*)(std::shared_ptr<const interfaces::ServiceProvider>);

struct RouteEntry {
  std::string_view method;
  std::string_view pattern;  // relative to the group, e.g. "/v1/places/:placeId<int>"
  std::string_view operation;  // the API document's description of the route (docs/openapi)
  std::string_view name;     // the factory's name, e.g. "GetPlaceHandler"
  HandlerFactory factory;
};

// The routes in registration order; earlier routes win over later ones that also match.
std::span<const RouteEntry> RouteTable();

// Calls each factory once with the container and adds its handler to the group.
void RegisterHandlers(server::Group& group, const std::shared_ptr<const interfaces::ServiceProvider>& container);

}  // namespace nookery::app

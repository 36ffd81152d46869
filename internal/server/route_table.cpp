#include "internal/server/route_table.hpp"

#include <array>

namespace nookery::server {

namespace {

// Each handler joins this list as it is built, in the order the API fixes.
constexpr std::array<RouteEntry, 0> kRoutes = {};

}  // namespace

std::span<const RouteEntry> RouteTable() { return kRoutes; }

void registerHandlers(Group& group, const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  for (const RouteEntry& route : RouteTable()) {
    group.Add(route.method, route.pattern, route.factory(container));
  }
}

}  // namespace nookery::server

#pragma once
// The service put together: which layers every request walks, in which order, and which routes
// they lead to. internal/server provides the parts; this module decides how they are wired.
//
//   route_table.hpp  the single list of the API's routes
//   process.hpp      the whole process: settings, container, schema, application, transport

#include <functional>
#include <memory>
#include <vector>

#include "internal/http/message.hpp"
#include "internal/http/observer.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/server/router.hpp"
#include "internal/server/server.hpp"
#include "internal/server/static_files.hpp"

namespace nookery::app {

struct Options {
  server::StaticOptions static_files;
  // GET "/docs/*", the API viewer; not registered while empty.
  http::Handler docs;
  // GET "/metrics"; not registered while empty.
  http::Handler metrics;
  // Fills the "/api" group; RegisterHandlers when empty (tests put their own routes here).
  std::function<void(server::Group&, const std::shared_ptr<const interfaces::ServiceProvider>&)> routes;
  // GET "/healthz", outside the API and without a token; not registered while empty.
  http::Handler health;
  // Told of every answered request (metrics, access log).
  std::vector<std::shared_ptr<http::RequestObserver>> observers;
};

// Reads the settings it needs once; later changes are not seen. Does not fail.
std::unique_ptr<server::Application> Init(std::shared_ptr<const interfaces::ServiceProvider> container,
                                          Options options = {});

}  // namespace nookery::app

#pragma once
// /healthz while the service drains before it exits: 503, so that a balancer moves its clients
// away even over a connection it keeps open, whatever the database says.
//
//   503 {"status":"draining"}

#include <atomic>
#include <memory>

#include "internal/http/message.hpp"

namespace nookery::health {

http::Handler UnlessDraining(http::Handler health, std::shared_ptr<const std::atomic<bool>> draining);

}  // namespace nookery::health

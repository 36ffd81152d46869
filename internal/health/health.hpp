#pragma once
// GET "/healthz": whether the service can reach its database now. No token, never cached; for
// load balancers and monitors.
//
//   200 {"status":"ok","database":"ok"}                  a round trip came back within the deadline
//   503 {"status":"unavailable","database":"unreachable"} otherwise

#include <chrono>
#include <memory>

#include "internal/http/message.hpp"
#include "internal/services/db/probe.hpp"

namespace nookery::health {

inline constexpr std::chrono::milliseconds kDeadline{1000};

http::Handler NewHandler(std::shared_ptr<db::HealthProbe> probe, std::chrono::milliseconds deadline = kDeadline);

}  // namespace nookery::health

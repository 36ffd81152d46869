#pragma once
// Builds the one container of the service: settings, password and token service, mailer, the
// nine repositories over one database pool, and the file store.

#include <memory>
#include <optional>

#include "internal/core/error.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/env/command_line.hpp"

namespace nookery::service_provider {

// Loads the settings named on the command line, opens and pings the pool, builds every member.
// On error nothing is returned beside it.
Result<std::shared_ptr<const interfaces::ServiceProvider>> Init(const services::env::CommandLine& command_line);

// The figures of the pool inside a container that Init or Build made; none for other containers.
std::optional<db::Pool::Stats> GetPoolStats(const interfaces::ServiceProvider& container);

// The same from settings already loaded (tests build the container from their own settings).
Result<std::shared_ptr<const interfaces::ServiceProvider>> Build(std::shared_ptr<const interfaces::Env> env);

}  // namespace nookery::service_provider

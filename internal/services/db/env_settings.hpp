#pragma once
// The pool's settings read from the service's settings (DB_*); the one place where the database
// layer meets the Env role, for whoever builds a pool or a connection string.

#include <memory>
#include <string>

#include "internal/core/error.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/services/db/conninfo.hpp"
#include "internal/services/db/pool.hpp"

namespace nookery::db {

ConnectionSettings ConnectionSettingsFromEnv(const interfaces::Env& env);

// The connection string for the DB_* settings (see BuildConnectionString).
std::string BuildConnectionString(const interfaces::Env& env);

// The connection string and bounds: DB_MAX_OPEN_CONNS, DB_MAX_IDLE_CONNS, DB_MAX_CONN_LIFETIME,
// DB_MAX_IDLE_CONN_LIFETIME, DB_ACQUIRE_TIMEOUT (default 5 s) and DB_STATEMENT_TIMEOUT (default 10 s).
PoolSettings PoolSettingsFromEnv(const interfaces::Env& env);

// The pool for these settings, checked with one ping.
Result<std::shared_ptr<Pool>> Init(const interfaces::Env& env);

}  // namespace nookery::db

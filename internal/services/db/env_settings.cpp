/*
 * Turns the service's settings into connection settings, a connection string or pool settings, and
 * from the last opens a pool that is handed out only once a ping succeeded.
 */
#include "internal/services/db/env_settings.hpp"

namespace nookery::db {

ConnectionSettings ConnectionSettingsFromEnv(const interfaces::Env& env) {
  return {.user = env.GetDBUser(),
          .password = env.GetDBPassword(),
          .dbname = env.GetDBName(),
          .host = env.GetDBHost(),
          .port = env.GetDBPort()};
}

std::string BuildConnectionString(const interfaces::Env& env) {
  return BuildConnectionString(ConnectionSettingsFromEnv(env));
}

PoolSettings PoolSettingsFromEnv(const interfaces::Env& env) {
  PoolSettings settings;
  // Zero or a negative number keeps the default from PoolSettings, here 5000 ms; a setting of 3 is
  // stored as 3000 ms.
  if (env.GetDBAcquireTimeout() > 0) settings.acquire_timeout = std::chrono::seconds(env.GetDBAcquireTimeout());
  if (env.GetDBStatementTimeout() > 0) {
    settings.statement_timeout = std::chrono::seconds(env.GetDBStatementTimeout());
  }
  // Must follow the acquire timeout's assignment, since the string is built with that value and
  // would otherwise carry the default.
  settings.conninfo = PoolConnectionString(ConnectionSettingsFromEnv(env), settings.acquire_timeout);
  if (env.GetDBMaxOpenConns() > 0) settings.max_open = env.GetDBMaxOpenConns();
  // Zero leaves max_idle at 2, which PoolImpl then lowers to max_open if that is 1.
  if (env.GetDBMaxIdleConns() > 0) settings.max_idle = env.GetDBMaxIdleConns();
  if (env.GetDBMaxConnLifetime() > 0) settings.max_lifetime = std::chrono::seconds(env.GetDBMaxConnLifetime());
  if (env.GetDBMaxIdleConnLifetime() > 0) {
    settings.max_idle_lifetime = std::chrono::seconds(env.GetDBMaxIdleConnLifetime());
  }
  return settings;
}

Result<std::shared_ptr<Pool>> Init(const interfaces::Env& env) { return OpenAndPing(PoolSettingsFromEnv(env)); }

}  // namespace nookery::db

#pragma once
// Connection strings for libpq.

#include <chrono>
#include <string>

namespace nookery::db {

struct ConnectionSettings {
  std::string user, password, dbname, host, port;
};

// A keyword value for a libpq connection string: in single quotes, quotes and backslashes escaped.
std::string QuoteConninfoValue(const std::string& value);

// In the order user, password, dbname, host, port, sslmode=disable, and every session in UTC;
// every value quoted so that blanks, quotes and backslashes arrive intact.
std::string BuildConnectionString(const ConnectionSettings& settings);

// The same for the pool's connections: a connect timeout of the acquire timeout (at least 2 s)
// and TCP keepalives.
std::string PoolConnectionString(const ConnectionSettings& settings, std::chrono::milliseconds acquire_timeout);

}  // namespace nookery::db

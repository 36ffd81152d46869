#include "internal/services/db/conninfo.hpp"

#include <algorithm>
#include <cstdint>

namespace nookery::db {

std::string QuoteConninfoValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string BuildConnectionString(const ConnectionSettings& s) {
  return "user=" + QuoteConninfoValue(s.user) + " password=" + QuoteConninfoValue(s.password) +
         " dbname=" + QuoteConninfoValue(s.dbname) + " host=" + QuoteConninfoValue(s.host) +
         " port=" + QuoteConninfoValue(s.port) + " sslmode=disable options='-c TimeZone=UTC'";
}

std::string PoolConnectionString(const ConnectionSettings& settings, std::chrono::milliseconds acquire_timeout) {
  // libpq counts connect_timeout in whole seconds and takes less than 2 as 2. Keepalives find a
  // peer that vanished while a connection sat idle in the pool.
  auto connect_seconds = std::max<int64_t>(2, std::chrono::ceil<std::chrono::seconds>(acquire_timeout).count());
  return BuildConnectionString(settings) + " connect_timeout=" + std::to_string(connect_seconds) +
         " keepalives=1 keepalives_idle=30 keepalives_interval=10 keepalives_count=3";
}

}  // namespace nookery::db

/*
 * Applies a chosen range of the compiled-in migrations over a connection the caller already holds.
 * It neither opens a transaction nor takes the advisory lock, so both atomicity and exclusion are
 * up to the caller, and it stops at the first failure.
 */
#include "internal/services/migrations/within.hpp"

#include <memory>
#include <string>

#include "internal/services/migrations/migrations.hpp"

namespace nookery::services::migrations {

namespace {

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

MaybeError Run(PGconn* conn, const std::string& sql, const std::vector<std::string>& values = {}) {
  std::vector<const char*> params;
  for (const auto& v : values) params.push_back(v.c_str());
  // Without parameters the text may hold several statements (a migration's).
  PgResult result(values.empty() ? PQexec(conn, sql.c_str())
                                 : PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                params.data(), nullptr, nullptr, 0));
  // A null result means libpq had none to give, so the message then comes from the connection.
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return std::nullopt;
  std::string message = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return Error(message);
}

}  // namespace

MaybeError ApplyWithin(PGconn* conn, int after, int up_to) {
  if (auto e = Run(conn,
                   "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
                   "applied_at timestamptz NOT NULL DEFAULT now())")) {
    return e;
  }
  for (const Migration& m : Known()) {
    // The range excludes `after` and includes `up_to`: 1 and 3 run versions 2 and 3. Existing
    // records aren't consulted, so repeating a recorded version fails at the latest on the primary
    // key.
    if (m.version <= after || m.version > up_to) continue;
    if (auto e = Run(conn, std::string(m.sql))) return Error("migration " + Label(m) + " failed: " + e->message());
    if (auto e = Run(conn, "INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                     {std::to_string(m.version), std::string(m.name)})) {
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace nookery::services::migrations

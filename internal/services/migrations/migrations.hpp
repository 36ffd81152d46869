#pragma once
// Schema upgrades: the SQL files of db/migrations, compiled into the binaries, applied in version
// order, each in its own transaction together with its row in schema_migrations.
//
// Several processes may call Apply at once (instances starting together, the admin tool): a
// session-level advisory lock makes them take turns, so each migration runs exactly once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::services::migrations {

struct Migration {
  int version = 0;
  std::string_view name;  // the file name between "NNNN_" and ".sql"
  std::string_view sql;   // statements only: the caller supplies the transaction
};

// The migrations this build carries, in version order.
std::span<const Migration> Known();
// Version of the last one, 0 when there is none.
int LatestKnown();

// "0002_file_journal"
std::string Label(const Migration& migration);

// The nine tables of the first version; a database holding all of them without schema_migrations
// was made before migrations were recorded. Apply runs the first migration over it (which keeps
// what is there and adds the rest) before the others.
std::span<const std::string_view> FirstVersionTables();

struct Outcome {
  int before = 0;        // highest version recorded before (0: empty database)
  int after = 0;         // highest version recorded now
  bool adopted = false;  // an unrecorded first-version database, brought to version 1 over its tables
  std::vector<std::string> applied;  // labels, in the order they ran (the first one too when adopted)
};

// Applies every migration of `migrations` (default: Known()) that the database has not recorded.
// Refuses a database that records a version this build does not know, and one that holds some
// but not all of the first version's tables without any record.
Result<Outcome> Apply(const std::string& conninfo);
Result<Outcome> Apply(const std::string& conninfo, std::span<const Migration> migrations);

// Highest recorded version: 0 for a database without schema_migrations and without the first
// version's tables, 1 for an unrecorded first-version database. Reads only.
Result<int> RecordedVersion(const std::string& conninfo);

}  // namespace nookery::services::migrations

#pragma once
// Backup archives: one .tar.gz holding a manifest, a dump of the database taken in one snapshot,
// and every file under the web directory's files/.
//
//   manifest.json   format, format_version, service_version, schema_version, created_at,
//                   tables (rows per table), members (name, size, sha256 of every other member)
//   database.sql    pg_dump of the whole database, owners and grants left out
//   files/...       the uploads, copied after the dump so that every image row has its file
//
// A restore checks the whole archive before it changes anything, then swaps the files in and
// replays the dump in one transaction whose last statement checks the row counts; if that
// transaction fails the files are swapped back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::services::backup {

inline constexpr std::string_view kFormat = "nookery-backup";
inline constexpr int kFormatVersion = 1;
// The project's PostgreSQL major version: its tools read and write what the server keeps.
inline constexpr std::string_view kPgBin = "/usr/lib/postgresql/15/bin";

std::string_view ServiceVersion();

struct TableCount {
  std::string table;
  int64_t rows = 0;
};

struct Summary {
  std::filesystem::path path;
  int schema_version = 0;
  std::vector<TableCount> tables;
  int64_t files = 0;
  uint64_t file_bytes = 0;
};

struct Place {
  const interfaces::Env* env = nullptr;  // DB_* settings
  std::filesystem::path web_dir;         // uploads are in web_dir/files
};

// "nookery-20261221-145000.tar.gz" for the current UTC time.
std::string DefaultArchiveName();

// Writes the archive to `output` (mode 0600), through a temporary file beside it, so that
// `output` appears whole or not at all.
Result<Summary> Create(const Place& place, const std::filesystem::path& output);

// Everything an archive says about itself, once every check has passed.
Result<Summary> Verify(const std::filesystem::path& archive, const std::filesystem::path& work_parent);

struct RestoreOptions {
  bool replace = false;                // allow a target that holds data
  std::filesystem::path work_parent;   // scratch space (var/)
};

// Puts the archive back into the configured database and the web directory's files/.
Result<Summary> Restore(const Place& place, const std::filesystem::path& archive, const RestoreOptions& options);

// Removes the oldest nookery-*.tar.gz in `dir` beyond the newest `keep` (keep <= 0: none removed);
// returns the names removed.
std::vector<std::string> Prune(const std::filesystem::path& dir, int64_t keep);

// One line per table and the files, as the commands print them.
std::string Describe(const Summary& summary);

}  // namespace nookery::services::backup

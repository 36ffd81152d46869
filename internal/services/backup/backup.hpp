#pragma once
// Backup archives: one .tar.gz holding a manifest, the instance's signature over it, every
// table's rows taken in one snapshot, and every file under the web directory's files/ (the
// layout is in manifest.hpp).
//
// A restore checks the whole archive before it changes anything and runs nothing of it: the
// database gets a schema built from this build's migrations and only the archive's rows
// (load.hpp). The files are swapped in first and swapped back if the database cannot be.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::services::backup {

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
  bool signed_by_instance = false;  // carries this instance's signature (BACKUP_KEY)
};

struct Place {
  const interfaces::Env* env = nullptr;  // DB_* settings
  std::filesystem::path web_dir;         // uploads are in web_dir/files
};

// "nookery-20261221-145000.tar.gz" for the current UTC time.
std::string DefaultArchiveName();

// Writes the archive to `output` (mode 0600), through a temporary file beside it, so that
// `output` appears whole or not at all. Signed with BACKUP_KEY; without one it is unsigned, and
// restoring it needs --foreign. Backups at the same time do not disturb each other.
Result<Summary> Create(const Place& place, const std::filesystem::path& output);

// Everything an archive says about itself, once every check has passed; whether it carries the
// signature of `key` is told, not judged.
Result<Summary> Verify(const std::filesystem::path& archive, const std::filesystem::path& work_parent,
                       std::string_view key = {});

struct RestoreOptions {
  bool replace = false;                // allow a target that holds data
  bool foreign = false;                // take an archive without this instance's signature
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

#pragma once
// Putting an archive's data into the database, in one transaction that either commits all of it
// or changes nothing: the live schema is renamed aside, a new public schema is built from this
// build's own migrations at the archive's version (the extensions move over to it), the rows are
// loaded with COPY ... FROM STDIN and checked against the manifest's counts and the migration
// record, the schema is brought up to this build's version, and only then is the old one dropped
// and the whole committed. Other sessions see the old schema until that commit and the new one
// after it. Nothing of the archive is run: it supplies rows, never statements.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/services/backup/manifest.hpp"

namespace nookery::services::backup {

struct LoadPlan {
  int schema_version = 0;
  std::vector<std::pair<std::string, int64_t>> tables;      // the manifest's row counts
  std::map<std::string, std::vector<std::string>> columns;  // per table, as its data file holds them
  std::map<std::string, SequenceValue> sequences;
  std::filesystem::path data_dir;                           // TABLE.copy, COPY's text form
};

// Errors that the archive causes are refusals; others say the restore failed. Either way the
// transaction was rolled back.
MaybeError LoadDatabase(const std::string& conninfo, const LoadPlan& plan);

}  // namespace nookery::services::backup

#pragma once
// The data of an older archive's database.sql (pg_dump's plain format), taken out without running
// any of it. Only two kinds of statement carry data: "COPY public.T (columns) FROM stdin;" with
// its rows up to "\.", and "SELECT pg_catalog.setval('public.S', N, B);". Every other statement
// is schema, which the restore builds from its own migrations: it is skipped, never executed.
// What pg_dump never writes (psql commands such as \! or \o, COMMIT, DROP, ALTER ROLE or DATABASE,
// any other SELECT) means the file was made or changed by hand, and the archive is refused.

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/services/backup/manifest.hpp"

namespace nookery::services::backup {

struct DumpData {
  std::map<std::string, std::vector<std::string>> columns;  // per table, in the rows' order
  std::map<std::string, int64_t> rows;
  std::map<std::string, SequenceValue> sequences;
};

// Called once per table before its rows (`line` empty, `start` true), then per row (the line as
// COPY's text form has it, without its newline).
using DumpRowSink = std::function<MaybeError(const std::string& table, std::string_view line, bool start)>;

// Errors are refusals.
Result<DumpData> ReadDump(std::istream& in, const DumpRowSink& sink);

}  // namespace nookery::services::backup

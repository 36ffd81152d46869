// The reader of older archives' database.sql: any bytes are refused with a sentence or give rows
// for plain table names only, as many as it counted, and sequence values of at least 1.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "internal/services/backup/dump_reader.hpp"

namespace backup = nookery::services::backup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::map<std::string, int64_t> seen;
  auto dump = backup::ReadDump(in, [&](const std::string& table, std::string_view line, bool start) -> nookery::MaybeError {
    if (!backup::PlainName(table)) std::abort();
    if (start) {
      if (seen.contains(table)) std::abort();
      seen[table] = 0;
    } else {
      if (line.find('\n') != std::string_view::npos) std::abort();
      ++seen[table];
    }
    return std::nullopt;
  });
  if (!dump) {
    if (!dump.error().message().starts_with("the archive was refused, nothing was changed: ")) std::abort();
    return 0;
  }
  if (dump->rows != seen) std::abort();
  for (const auto& [name, value] : dump->sequences) {
    if (!backup::PlainName(name) || value.value < 1) std::abort();
  }
  return 0;
}

#pragma once
// Child processes (pg_dump) started from an argument vector, never through a shell.

#include <string>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::services::backup {

struct ProcessCommand {
  std::vector<std::string> argv;       // argv[0] is a full path
  std::vector<std::string> extra_env;  // NAME=value, added to (or replacing in) this process's environment
  std::string stdout_path;             // empty: discarded
};

// Nothing when the child exits with status 0; else an error with what it wrote on standard error.
MaybeError RunProcess(const ProcessCommand& command);

}  // namespace nookery::services::backup

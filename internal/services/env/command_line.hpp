#pragma once
// The process's one command-line option, `config`, read with the usual single- or double-dash flag rules.
//
// Nothing here exits the process: a help request or a bad flag comes back as a CommandLineExit that tells
// main what to write to standard error and which status to end with.

#include <span>
#include <string>
#include <string_view>

#include "internal/core/expected_compat.hpp"

namespace nookery::services::env {

inline constexpr std::string_view kDefaultConfigPath = "../../.env";
inline constexpr std::string_view kConfigFlagHelp = "Path to .env config file";

// The options taken from the command line.
struct CommandLine {
  // Path of the settings file; never empty once parsed (an absent or empty option gives the default).
  std::string config_path{kDefaultConfigPath};
};

// The command line asked the process to stop: write `output` to standard error, exit with `status`
// (0 after -h/-help, 2 after a flag error).
struct CommandLineExit {
  int status = 0;
  std::string output;
};

// `argv[0]` is the program name shown in the usage text; parsing stops at the first argument that is
// not a flag, or after "--", and whatever follows is ignored.
std::expected<CommandLine, CommandLineExit> ParseCommandLine(std::span<const std::string_view> argv);
std::expected<CommandLine, CommandLineExit> ParseCommandLine(int argc, const char* const* argv);

// "Usage of <program>:" followed by the description of every flag.
std::string UsageText(std::string_view program);

}  // namespace nookery::services::env

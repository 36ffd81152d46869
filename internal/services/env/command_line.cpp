/*
 * Walks the arguments from the left, peeling off flags until an operand, "--" or the end, and
 * keeps the value of the last -config. A help request or a malformed flag ends the walk at once
 * with the usage text and an exit status in the error branch. The argc/argv overload only wraps
 * the strings in views and calls the span one.
 */
#include "internal/services/env/command_line.hpp"

#include <vector>

namespace nookery::services::env {

namespace {

CommandLineExit Fail(std::string_view program, std::string complaint) {
  complaint += '\n';
  complaint += UsageText(program);
  return CommandLineExit{2, std::move(complaint)};
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n  -config string\n    \t";
  text += kConfigFlagHelp;
  text += '\n';
  return text;
}

std::expected<CommandLine, CommandLineExit> ParseCommandLine(std::span<const std::string_view> argv) {
  std::string_view program = argv.empty() ? std::string_view{} : argv.front();
  // With an empty argv there is no program name to skip, and subspan(1) would be out of range.
  std::span<const std::string_view> args = argv.empty() ? argv : argv.subspan(1);
  std::string config;

  while (!args.empty()) {
    std::string_view arg = args.front();
    // A lone "-" is an operand too, so it also ends the flags.
    if (arg.size() < 2 || arg[0] != '-') break;  // first operand; the rest is not ours
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    args = args.subspan(1);
    std::string_view name = arg.substr(dashes);
    // Refuses "---config" and "-=x", where no name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(Fail(program, "bad flag syntax: " + std::string(arg)));
    }
    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits: "-config=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      // Kept apart from the value, since "-config=" has an empty one and must not take the next
      // argument.
      has_value = true;
    }
    if (name != "config") {
      if (name == "help" || name == "h") return std::unexpected(CommandLineExit{0, UsageText(program)});
      return std::unexpected(Fail(program, "flag provided but not defined: -" + std::string(name)));
    }
    if (!has_value) {
      // A string flag takes the next argument whatever it looks like, even "-x".
      if (args.empty()) return std::unexpected(Fail(program, "flag needs an argument: -config"));
      value = args.front();
      args = args.subspan(1);
    }
    config.assign(value);  // given twice, the last one counts
  }

  CommandLine result;
  // An empty value, as from "-config=", leaves the default path in place.
  if (!config.empty()) result.config_path = std::move(config);
  return result;
}

std::expected<CommandLine, CommandLineExit> ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(std::span<const std::string_view>(args));
}

}  // namespace nookery::services::env

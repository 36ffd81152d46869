// nookery-admin: the operator's commands (schema upgrades, backup and restore, checks and more),
// reading the same settings as the service: ../../.env, or the file given with -config PATH.
//
//   nookery-admin COMMAND [ARGS] [-config PATH]

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "cmd/admin/commands.hpp"
#include "internal/repositories/file_repository.hpp"
#include "internal/services/env/command_line.hpp"
#include "internal/services/env/env.hpp"

namespace {

// Dates written by the commands (backup names, the manifest) are UTC, as the service's are.
const bool kProcessZoneIsUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

int Help(std::ostream& out, int status) {
  out << "Usage: nookery-admin COMMAND [ARGS] [-config PATH]\n\nCommands:\n";
  for (const auto& command : nookery::admin::Commands()) {
    std::string usage(command.usage);
    out << "  " << usage << std::string(usage.size() < 28 ? 28 - usage.size() : 1, ' ') << command.summary << '\n';
  }
  out << "\n  -config string\n    \t" << nookery::services::env::kConfigFlagHelp << " (default \""
      << nookery::services::env::kDefaultConfigPath << "\")\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  (void)kProcessZoneIsUtc;
  nookery::admin::Context context;
  context.config_path = std::string(nookery::services::env::kDefaultConfigPath);
  std::string name;
  nookery::admin::Args args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-config" || arg == "--config") {
      if (i + 1 >= argc) {
        std::cerr << "flag needs an argument: -config\n";
        return Help(std::cerr, 2);
      }
      context.config_path = argv[++i];
    } else if (arg.starts_with("-config=") || arg.starts_with("--config=")) {
      context.config_path = std::string(arg.substr(arg.find('=') + 1));
    } else if (name.empty() && (arg == "-h" || arg == "-help" || arg == "--help" || arg == "help")) {
      return Help(std::cout, 0);
    } else if (name.empty()) {
      name = arg;
    } else {
      args.emplace_back(arg);
    }
  }
  if (name.empty()) return Help(std::cerr, 2);

  const nookery::admin::Command* command = nullptr;
  for (const auto& candidate : nookery::admin::Commands()) {
    if (candidate.name == name) command = &candidate;
  }
  if (command == nullptr) {
    std::cerr << "nookery-admin: unknown command \"" << name << "\"\n\n";
    return Help(std::cerr, 2);
  }
  if (context.config_path.empty()) context.config_path = std::string(nookery::services::env::kDefaultConfigPath);

  nookery::services::env::CommandLine command_line;
  command_line.config_path = context.config_path;
  auto env = nookery::services::env::Init(command_line);
  if (!env) return nookery::admin::Fail(env.error().message());
  context.env = *env;
  // The same web directory as the service: WEB_DIR when set, else ../../web.
  context.web_dir = nookery::repositories::WebDirectory(**env);
  return command->run(context, args);
}

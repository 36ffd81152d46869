#pragma once
// nookery-admin's subcommands. Each lives in a file of its own and has one row in the table of
// commands.cpp; main reads the settings and hands every command the same context.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/env.hpp"

namespace nookery::admin {

struct Context {
  std::string config_path;
  std::shared_ptr<const interfaces::Env> env;
  // As the service resolves them: WEB_DIR when set (main fills it in), else relative to the
  // working directory (the service runs from cmd/app).
  std::filesystem::path web_dir = "../../web";
  std::filesystem::path var_dir = "../../var";

  // libpq connection string for the DB_* settings.
  std::string Conninfo() const;
};

// The command's own arguments: what follows its name, with -config and its value taken out.
using Args = std::vector<std::string>;

struct Command {
  std::string_view name;
  std::string_view usage;    // the name and its arguments, as the help shows them
  std::string_view summary;  // one line
  int (*run)(const Context&, const Args&);
};

std::span<const Command> Commands();

// "nookery-admin: message" on standard error; returns the exit status 1.
int Fail(std::string_view message);
// The command's usage line on standard error; returns the exit status 2.
int UsageOf(std::string_view name);

}  // namespace nookery::admin

#include "cmd/admin/commands.hpp"

#include <iostream>

#include "internal/services/db/db.hpp"

namespace nookery::admin {

// One function per command, each defined in the file named after it.
int Migrate(const Context&, const Args&);
int Import(const Context&, const Args&);

namespace {

const Command kCommands[] = {
    {"migrate", "migrate", "apply the schema migrations the database has not recorded yet", Migrate},
    {"import", "import FILE [--dry-run] [--time-zone ZONE] [--json]",
     "add the places, things and tags of a JSON or CSV file (web app export or spreadsheet)", Import},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

std::string Context::Conninfo() const { return db::BuildConnectionString(*env) + " connect_timeout=10"; }

int Fail(std::string_view message) {
  std::cerr << "nookery-admin: " << message << '\n';
  return 1;
}

int UsageOf(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) std::cerr << "Usage: nookery-admin " << command.usage << " [-config PATH]\n";
  }
  return 2;
}

}  // namespace nookery::admin

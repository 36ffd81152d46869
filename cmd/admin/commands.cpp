/*
 * Holds the table that ties each command name to its usage, summary and function, with the helpers
 * the commands share. Main lists and dispatches from it through Commands(), and UsageOf searches
 * the same rows. Fail and UsageOf return the exit status, so a command can end by returning their
 * result.
 */
#include "cmd/admin/commands.hpp"

#include <iostream>

#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"

namespace nookery::admin {

// One function per command, each defined in the file named after it.
int Migrate(const Context&, const Args&);
int Import(const Context&, const Args&);
int Backup(const Context&, const Args&);
int Restore(const Context&, const Args&);
int Check(const Context&, const Args&);
int Thumbnails(const Context&, const Args&);

namespace {

// Rows appear in the help in this order.
const Command kCommands[] = {
    {"migrate", "migrate", "apply the schema migrations the database has not recorded yet", Migrate},
    {"import", "import FILE [--dry-run] [--time-zone ZONE] [--json]",
     "add the places, things and tags of a JSON or CSV file (web app export or spreadsheet)", Import},
    {"backup", "backup [FILE]", "write an archive of the database and the photos (default var/backups/)", Backup},
    {"restore", "restore FILE [--replace] [--foreign]",
     "put an archive back (--replace: over existing data; --foreign: one this instance did not sign)", Restore},
    {"check", "check [--repair]", "report place cycles, photos without file and files without row", Check},
    {"thumbnails", "thumbnails", "make the missing thumbnails of stored photos", Thumbnails},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

// The leading space separates this option from the settings before it; libpq then gives up on an
// unresponsive host after about 10 seconds. env must be set.
std::string Context::Conninfo() const { return db::BuildConnectionString(*env) + " connect_timeout=10"; }

int Fail(std::string_view message) {
  std::cerr << "nookery-admin: " << message << '\n';
  return 1;
}

int UsageOf(std::string_view name) {
  for (const Command& command : kCommands) {
    // The usage text already begins with the name; an unknown name prints nothing and still yields
    // 2.
    if (command.name == name) std::cerr << "Usage: nookery-admin " << command.usage << " [-config PATH]\n";
  }
  return 2;
}

}  // namespace nookery::admin

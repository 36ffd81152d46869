// nookery-admin backup [FILE]: one archive of the database and the uploads, while the service runs.

#include <sys/stat.h>

#include <iostream>

#include "cmd/admin/commands.hpp"
#include "internal/services/backup/backup.hpp"

namespace nookery::admin {

// Settles the archive's path, has the backup service create it and prints the summary; old
// archives are pruned last, so a failed backup removes none.
int Backup(const Context& context, const Args& args) {
  // A leading dash is read as an option, and there are none; a file so named can be given as
  // ./-name.
  if (args.size() > 1 || (args.size() == 1 && args[0].starts_with("-"))) return UsageOf("backup");
  namespace fs = std::filesystem;
  const fs::path dir = context.var_dir / "backups";
  const bool to_default = args.empty();
  fs::path output = to_default ? dir / services::backup::DefaultArchiveName() : fs::path(args[0]);
  std::error_code ec;
  if (to_default) {
    fs::create_directories(dir, ec);
    if (ec) return Fail("cannot make " + dir.string() + ": " + ec.message());
    // Needed for a directory that already existed too, since create_directories leaves its mode
    // alone.
    chmod(dir.c_str(), 0700);
  }
  if (fs::exists(output, ec)) return Fail(output.string() + " already exists; give another name");

  services::backup::Place place{context.env.get(), context.web_dir};
  auto summary = services::backup::Create(place, output);
  if (!summary) return Fail("backup failed: " + summary.error().message());
  std::cout << "backup written to " << summary->path.lexically_normal().string() << '\n'
            << services::backup::Describe(*summary);
  if (!summary->signed_by_instance) {
    std::cout << "the archive is unsigned: BACKUP_KEY is not set, so restoring it needs --foreign\n";
  }
  // Pruning stays in the default directory: after "backup /tmp/a" nothing is removed, there or in
  // var/backups.
  if (to_default) {
    for (const auto& name : services::backup::Prune(dir, context.env->GetBackupKeep())) {
      std::cout << "removed old backup " << name << '\n';
    }
  }
  return 0;
}

}  // namespace nookery::admin

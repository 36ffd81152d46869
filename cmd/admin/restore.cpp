// nookery-admin restore FILE [--replace] [--foreign]: puts an archive back, checked in full before
// anything changes; --foreign takes one this instance did not sign (only its data is loaded, as always).

#include <iostream>

#include "cmd/admin/commands.hpp"
#include "internal/services/backup/backup.hpp"

namespace nookery::admin {

int Restore(const Context& context, const Args& args) {
  std::string file;
  services::backup::RestoreOptions options;
  options.work_parent = context.var_dir;
  for (const auto& arg : args) {
    if (arg == "--replace" || arg == "-replace") {
      options.replace = true;
    } else if (arg == "--foreign" || arg == "-foreign") {
      options.foreign = true;
    } else if (file.empty() && !arg.starts_with("-")) {
      file = arg;
    } else {
      return UsageOf("restore");
    }
  }
  if (file.empty()) return UsageOf("restore");
  services::backup::Place place{context.env.get(), context.web_dir};
  auto summary = services::backup::Restore(place, file, options);
  if (!summary) return Fail(summary.error().message());
  std::cout << "restored " << summary->path.lexically_normal().string() << '\n'
            << services::backup::Describe(*summary);
  return 0;
}

}  // namespace nookery::admin

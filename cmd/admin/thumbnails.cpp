// nookery-admin thumbnails: the thumbnails of photos stored before the service made them on upload
// (or lost since). Photos that have one are left alone, so it can run again at any time.

#include <iostream>

#include "cmd/admin/commands.hpp"
#include "internal/repositories/file_journal_repository.hpp"
#include "internal/repositories/file_repository.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/files/thumbnail.hpp"

namespace nookery::admin {

int Thumbnails(const Context& context, const Args& args) {
  if (!args.empty()) return UsageOf("thumbnails");
  db::PoolSettings settings;
  settings.conninfo = context.Conninfo();
  settings.max_open = 2;
  auto pool = db::OpenPool(settings);
  if (!pool) return Fail(pool.error().message());
  repositories::FileJournalRepository journal(*pool);
  repositories::FileRepository files(context.web_dir.string());
  auto report = services::files::MakeMissingThumbnails(journal, files, context.web_dir.string());
  if (!report) return Fail(report.error().message());
  std::cout << "made " << report->made << " thumbnails; " << report->present << " photos had one, "
            << report->unreadable << " files are no picture, " << report->missing << " photos are missing on disk";
  if (report->failed > 0) std::cout << ", " << report->failed << " could not be written";
  std::cout << '\n';
  return report->failed > 0 ? 1 : 0;
}

}  // namespace nookery::admin

#include "internal/api/v1/backup/backup.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/repositories/file_repository.hpp"
#include "internal/services/backup/backup.hpp"

namespace nookery::api::v1::backup {

namespace fs = std::filesystem;

namespace {

// Beside the web directory, as the service's other paths, relative to its working directory.
const fs::path kBackupDir = "../../var/backups";

class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

}  // namespace

http::Handler GetBackupHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container](http::Context& c) -> MaybeError {
    std::error_code ec;
    fs::create_directories(kBackupDir, ec);
    chmod(kBackupDir.c_str(), 0700);
    std::string pattern = (kBackupDir / ".download-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return Error("cannot make a scratch directory in " + kBackupDir.string());
    RemovedAtEnd scratch(pattern);
    const std::string name = services::backup::DefaultArchiveName();
    services::backup::Place place{&container->GetEnvService(), fs::path(repositories::WebDirectory(container->GetEnvService()))};
    auto summary = services::backup::Create(place, fs::path(pattern) / name);
    if (!summary) return Error("backup failed: " + summary.error().message());
    std::ifstream in(summary->path, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) return Error("cannot read the archive just written");
    c.response().headers.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    c.response().headers.Set("Cache-Control", "no-store");
    c.response().Send(200, "application/gzip", std::move(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::backup

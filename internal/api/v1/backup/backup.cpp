#include "internal/api/v1/backup/backup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

// The archive as the transport sends it, piece by piece. The file is opened before its scratch
// directory is removed, so it stays readable while sent and is gone from disk once closed.
class ArchiveFile final : public http::BodySource {
 public:
  static Result<std::shared_ptr<ArchiveFile>> Open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return std::unexpected(Error("cannot read the archive just written: " + why));
    }
    return std::shared_ptr<ArchiveFile>(new ArchiveFile(fd, static_cast<std::uint64_t>(info.st_size)));
  }
  ~ArchiveFile() override { ::close(fd_); }

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> Read(char* into, std::size_t capacity) override {
    ssize_t n;
    do {
      n = ::read(fd_, into, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(Error(std::string("reading the archive: ") + std::strerror(errno)));
    return static_cast<std::size_t>(n);
  }

 private:
  ArchiveFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// A directory of its own for the archive being made, private to the service's user.
Result<fs::path> ScratchDir() {
  std::error_code ec;
  fs::create_directories(kBackupDir, ec);
  chmod(kBackupDir.c_str(), 0700);
  std::string pattern = (kBackupDir / ".download-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(Error("cannot make a scratch directory in " + kBackupDir.string()));
  }
  return fs::path(pattern);
}

}  // namespace

http::Handler GetBackupHandler(const interfaces::Env& env, const interfaces::FileRepository& files) {
  return [&env, &files](http::Context& c) -> MaybeError {
    auto dir = ScratchDir();
    if (!dir) return dir.error();
    RemovedAtEnd scratch(*dir);
    const std::string name = services::backup::DefaultArchiveName();
    services::backup::Place place{&env, fs::path(files.Root())};
    auto summary = services::backup::Create(place, *dir / name);
    if (!summary) return Error("backup failed: " + summary.error().message());
    auto archive = ArchiveFile::Open(summary->path);
    if (!archive) return archive.error();
    c.response().headers.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    c.response().headers.Set("Cache-Control", "no-store");
    c.response().Send(200, "application/gzip", "");
    c.response().stream = std::move(*archive);
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::backup

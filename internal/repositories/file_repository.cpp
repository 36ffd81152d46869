#include "internal/repositories/file_repository.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "internal/core/log.hpp"
#include "internal/core/removals.hpp"

namespace nookery::repositories {

namespace {

// The client reads what went wrong, never where: the path on the server goes to the log only.
Error FsError(std::string_view op, const std::string& path, std::string_view reason) {
  LogLine(fmt::format("file store: {} {}: {}", op, path, reason));
  return Error(fmt::format("file store: {} failed: {}", op, reason));
}

Error FsError(std::string_view op, const std::string& path, int err) {
  return FsError(op, path, std::generic_category().message(err));
}

// A name beside the destination that no other save picks: the rename that publishes the file
// only works within one file system, so the temporary file lives in the same directory. Its
// name is short and fixed in length, so any name the directory takes for the file fits.
std::string TemporaryName(const std::string& dest) {
  thread_local std::mt19937_64 rng{std::random_device{}()};  // only keeps concurrent saves apart
  auto slash = dest.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : dest.substr(0, slash);
  return fmt::format("{}/{}{:016x}{}", dir, interfaces::kTemporaryPrefix, rng(), interfaces::kTemporarySuffix);
}

MaybeError WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FsError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::string WebDirectory(const interfaces::Env& env) {
  return env.GetWebDir().empty() ? std::string(kWebDirectory) : env.GetWebDir();
}

MaybeError FileRepository::Save(const interfaces::UploadedFile& file, std::string_view path) const {
  const std::string dest = web_directory_ + std::string(path);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = TemporaryName(dest);
    // 0666 before the process's creation mask, as for any file the service creates.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return FsError("open", dest, errno);
  }
  if (fd < 0) return FsError("open", dest, EEXIST);

  MaybeError err = WriteAll(fd, file.content, dest);
  // Flushed before the rename so that a crash never leaves a short file under the final name.
  if (!err && ::fsync(fd) != 0) err = FsError("sync", dest, errno);
  if (::close(fd) != 0 && !err) err = FsError("close", dest, errno);
  if (!err && ::rename(tmp.c_str(), dest.c_str()) != 0) err = FsError("rename", dest, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

MaybeError FileRepository::Delete(std::string_view path) const {
  const std::string dest = web_directory_ + std::string(path);
  std::error_code ec;
  // A path that is already gone counts as removed; a directory goes with its contents.
  std::filesystem::remove_all(dest, ec);
  if (ec) return FsError("remove", dest, ec.message());
  NoteFileRemoved();
  return std::nullopt;
}

}  // namespace nookery::repositories

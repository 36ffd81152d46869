#pragma once
// Uploaded files beyond one request: the thumbnail beside each photo, the removals recorded in
// the journal, and the sweep that finishes what a crash left behind.
//
//   ThumbnailPath   where the thumbnail of a stored photo is kept
//   FinishRemovals  after a commit: the files of journal entries (with thumbnails), then the entries
//   Sweep           one pass over the journal and the files directory
//   Sweeper         that pass at start, 40 s later and then hourly, on a thread of its own

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::services::files {

// A photo stored under P has its thumbnail under P + ".thumb.webp" (the app derives it the same
// way). No stored path ends so: its extension holds a single dot.
inline constexpr std::string_view kThumbnailSuffix = ".thumb.webp";
std::string ThumbnailPath(std::string_view stored_path);

// Removes each stored file and its thumbnail, then drops the entries. The first failed removal is
// returned; the entries then stay, for the sweep to finish.
MaybeError FinishRemovals(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                          const std::vector<std::string>& paths, const std::vector<int64_t>& ids);

struct SweepAges {
  // Younger entries and temporary files may belong to a request still running (on any instance).
  std::chrono::seconds journal{30};
  std::chrono::seconds temporary{30};
  // Files that nothing names are left alone for this long.
  std::chrono::seconds orphan{3600};
};

struct SweepReport {
  int64_t entries = 0;    // journal entries finished
  int64_t removed = 0;    // files those entries named that were removed
  int64_t temporary = 0;  // temporary files of the file store removed
  int64_t orphans = 0;    // files no row names removed
  bool Empty() const { return entries == 0 && temporary == 0 && orphans == 0; }
};

// One pass over the journal and `files_dir` (the web directory's files/, whose stored paths are
// "/files/<name>"). Hidden files other than the store's own temporary ones are never touched.
Result<SweepReport> Sweep(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                          const interfaces::UnitOfWork& work, const std::string& files_dir,
                          const SweepAges& ages = {});

// Runs Sweep on a thread of its own until destroyed; each pass that did something or failed writes
// one log line.
class Sweeper {
 public:
  Sweeper(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
          const interfaces::UnitOfWork& work, std::string files_dir);
  ~Sweeper();
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

 private:
  void Run();

  const interfaces::FileRepository& files_;
  const interfaces::FileJournalRepository& journal_;
  const interfaces::UnitOfWork& work_;
  std::string files_dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nookery::services::files

#include "internal/services/files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/core/log.hpp"

namespace nookery::services::files {

namespace {

constexpr int64_t kBatch = 100;
constexpr int kMaxBatches = 50;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

MaybeError RemoveStored(const interfaces::FileRepository& files, const std::string& path) {
  if (auto err = files.Delete(path)) return err;
  return files.Delete(ThumbnailPath(path));
}

struct DirFile {
  std::string name;
  std::time_t modified = 0;
};

// The regular files directly in the directory.
Result<std::vector<DirFile>> ListFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // Without the directory no upload can be stored either: nothing to sweep.
  if (d == nullptr && errno == ENOENT) return std::vector<DirFile>{};
  if (d == nullptr) {
    return std::unexpected(
        Error(fmt::format("cannot read the files directory: {}", std::generic_category().message(errno))));
  }
  std::vector<DirFile> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({std::move(name), st.st_mtime});
  }
  ::closedir(d);
  return out;
}

bool OlderThan(std::time_t modified, std::chrono::seconds age) {
  return std::time(nullptr) - modified > age.count();
}

// Entries due are locked batch by batch, so another instance sweeping at the same time takes
// others, and an upload still running holds its own entries until it commits.
Result<int64_t> FinishJournal(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                              const interfaces::UnitOfWork& work, std::chrono::seconds age, SweepReport& report) {
  for (int batch = 0; batch < kMaxBatches; ++batch) {
    auto tx = work.Begin();
    if (!tx) return std::unexpected(tx.error());
    auto due = journal.TakeDue(age, kBatch, &*tx);
    if (!due) return std::unexpected(due.error());
    if (due->empty()) return report.entries;
    std::vector<int64_t> done;
    bool failed = false;
    for (const interfaces::FileJournalEntry& entry : *due) {
      // A named path belongs to an upload that committed its rows: its files stay.
      if (!entry.named) {
        if (auto err = RemoveStored(files, entry.path)) {
          failed = true;
          continue;
        }
        ++report.removed;
      }
      done.push_back(entry.id);
    }
    if (auto dropped = journal.Drop(done, &*tx); !dropped) return std::unexpected(dropped.error());
    if (auto err = tx->Commit()) return std::unexpected(*err);
    report.entries += static_cast<int64_t>(done.size());
    // What failed stays for the next pass rather than being taken again at once.
    if (failed || static_cast<int64_t>(due->size()) < kBatch) break;
  }
  return report.entries;
}

}  // namespace

std::string ThumbnailPath(std::string_view stored_path) {
  return std::string(stored_path) + std::string(kThumbnailSuffix);
}

MaybeError FinishRemovals(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                          const std::vector<std::string>& paths, const std::vector<int64_t>& ids) {
  for (const std::string& path : paths) {
    if (auto err = RemoveStored(files, path)) return err;
  }
  // The files are gone; an entry left by a failed drop only costs the sweep a look.
  if (auto dropped = journal.Drop(ids); !dropped) LogLine("file journal: " + dropped.error().message());
  return std::nullopt;
}

Result<SweepReport> Sweep(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                          const interfaces::UnitOfWork& work, const std::string& files_dir, const SweepAges& ages) {
  SweepReport report;
  if (auto finished = FinishJournal(files, journal, work, ages.journal, report); !finished) {
    return std::unexpected(finished.error());
  }

  // Read before the listing: a file written after this read is younger than any age used here.
  auto named = journal.NamedPaths();
  if (!named) return std::unexpected(named.error());
  const std::unordered_set<std::string> names(named->begin(), named->end());
  auto listed = ListFiles(files_dir);
  if (!listed) return std::unexpected(listed.error());

  const std::string temp_prefix(interfaces::kTemporaryPrefix);
  const std::string temp_suffix(interfaces::kTemporarySuffix);
  for (const DirFile& f : *listed) {
    const std::string stored = "/files/" + f.name;
    if (f.name.starts_with(temp_prefix) && EndsWith(f.name, temp_suffix)) {
      if (OlderThan(f.modified, ages.temporary) && !files.Delete(stored)) ++report.temporary;
      continue;
    }
    if (f.name.starts_with('.')) continue;
    if (!OlderThan(f.modified, ages.orphan)) continue;
    std::string owner = stored;
    if (EndsWith(owner, kThumbnailSuffix)) owner.resize(owner.size() - kThumbnailSuffix.size());
    if (names.contains(owner)) continue;
    if (!files.Delete(stored)) ++report.orphans;
  }
  return report;
}

Sweeper::Sweeper(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
                 const interfaces::UnitOfWork& work, std::string files_dir)
    : files_(files), journal_(journal), work_(work), files_dir_(std::move(files_dir)), thread_([this] { Run(); }) {}

Sweeper::~Sweeper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Sweeper::Run() {
  // The second pass catches what was too young for the first: entries and temporary files that a
  // crash just before this start left behind.
  const std::chrono::seconds waits[] = {std::chrono::seconds(0), std::chrono::seconds(40)};
  for (std::size_t pass = 0;; ++pass) {
    const std::chrono::seconds wait = pass < std::size(waits) ? waits[pass] : std::chrono::seconds(3600);
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, wait, [this] { return stop_; })) return;
    }
    auto report = Sweep(files_, journal_, work_, files_dir_);
    if (!report) {
      LogLine("file sweep: " + report.error().message());
    } else if (!report->Empty()) {
      LogLine(fmt::format("file sweep: finished {} journal entries ({} files removed), removed {} temporary and {} "
                          "unnamed files",
                          report->entries, report->removed, report->temporary, report->orphans));
    }
  }
}

}  // namespace nookery::services::files

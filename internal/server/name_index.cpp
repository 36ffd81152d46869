/*
 * Mirrors the names of a directory tree in memory and answers from them whether a path can exist.
 * Scan fills the sets and sets up one watch per directory; each Lookup first lets Drain apply the
 * pending events, then reads under a shared lock. Changes to the shared fields are made holding
 * both drain_ and mutex_, so holding either is enough to read them. When events were lost or the
 * root went away, Rebuild starts over with a new inotify instance.
 */
#include "internal/server/name_index.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "internal/core/log.hpp"

namespace nookery::server {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr std::chrono::seconds kRetryAfter{1};

std::string Child(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  out.push_back('/');
  out.append(name);
  return out;
}

// The slash test keeps siblings apart: "assets/a.js" is below "assets", "assets2/a.js" is not.
bool Below(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

}  // namespace

NameIndex::NameIndex(std::string root) : configured_(std::move(root)) {
  std::lock_guard drain(drain_);
  std::unique_lock lock(mutex_);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  usable_ = fd_ >= 0;
  if (!usable_) LogLine("web directory: no inotify instance, every request for a file asks the disk");
  Open();
}

NameIndex::~NameIndex() {
  if (fd_ >= 0) ::close(fd_);
}

std::string NameIndex::Root() {
  std::shared_lock lock(mutex_);
  return open_ ? root_ : std::string();
}

// Holds drain_ and mutex_ exclusively.
void NameIndex::Open() {
  // Set before the attempt, so a failed one also waits a second before Drain tries again.
  next_try_ = std::chrono::steady_clock::now() + kRetryAfter;
  char buf[PATH_MAX];
  if (!usable_ || ::realpath(configured_.c_str(), buf) == nullptr) return;
  root_ = buf;
  open_ = true;
  Scan("");
}

// Holds drain_ and mutex_ exclusively.
void NameIndex::Scan(const std::string& relative) {
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  // Watch first, read afterwards: an entry made in between shows up in the listing, as an event,
  // or both, and the set absorbs the duplicate. The other way round it could be missed.
  const int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
  if (wd < 0) {
    // Gone already, or no directory after all: what is below it stays unknown ("maybe").
    if (errno == ENOSPC || errno == ENOMEM) {
      LogLine("web directory: too many directories to watch, every request for a file asks the disk");
      usable_ = false;
    }
    if (relative.empty()) open_ = false;
    return;
  }
  watches_[wd] = relative;
  if (!relative.empty()) dirs_.insert(relative);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> below;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = Child(relative, name);
    // A symlink counts as no directory here, in line with lstat below and IN_DONT_FOLLOW in the
    // mask; it enters names_ but not dirs_.
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((root_ + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) below.push_back(child);
    names_.insert(std::move(child));
  }
  ::closedir(dir);
  for (const std::string& child : below) Scan(child);
}

// Holds drain_ and mutex_ exclusively.
void NameIndex::Forget(const std::string& relative) {
  names_.erase(relative);
  if (!dirs_.contains(relative)) return;
  // A removed or moved directory takes its whole subtree along, since a move brings no events for
  // the entries inside it.
  std::erase_if(names_, [&](const std::string& name) { return Below(name, relative); });
  std::erase_if(dirs_, [&](const std::string& name) { return name == relative || Below(name, relative); });
  std::erase_if(watches_, [&](const auto& watch) {
    if (watch.second != relative && !Below(watch.second, relative)) return false;
    ::inotify_rm_watch(fd_, watch.first);
    return true;
  });
}

// Holds drain_ and mutex_ exclusively.
void NameIndex::Rebuild() {
  for (const auto& watch : watches_) ::inotify_rm_watch(fd_, watch.first);
  watches_.clear();
  names_.clear();
  dirs_.clear();
  open_ = false;
  // Events of the old watches may still be queued: a new instance starts clean.
  ::close(fd_);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  usable_ = fd_ >= 0;
  Open();
}

void NameIndex::Drain() {
  // Another thread is reading the events: what it reads is applied in a moment.
  std::unique_lock drain(drain_, std::try_to_lock);
  // try_to_lock keeps a look-up from waiting for another reader; it goes on with the names as they
  // stand.
  if (!drain.owns_lock() || !usable_) return;
  if (!open_) {
    if (std::chrono::steady_clock::now() < next_try_) return;
    std::unique_lock lock(mutex_);
    Open();
    return;
  }
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // The descriptor is non-blocking, so an empty queue ends the loop here with EAGAIN.
    if (n <= 0) return;
    std::unique_lock lock(mutex_);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      // Events vary in length: 16 bytes of header plus the padded name, so "app.js" with 16 bytes
      // of name moves on by 32. Advancing here lets each continue below reach the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Tested before the watch look-up because an overflow event carries no valid descriptor.
      // Rebuild replaces fd_, so the rest of the buffer is stale and is left.
      if (event->mask & IN_Q_OVERFLOW) {
        Rebuild();
        return;
      }
      auto watch = watches_.find(event->wd);
      // Watches removed by Forget can still have events queued, their closing IN_IGNORED among
      // them.
      if (watch == watches_.end()) continue;
      if (event->mask & IN_IGNORED) {
        watches_.erase(watch);
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A subdirectory needs nothing here, as its parent's watch reports the loss by name; the
        // root's parent is not watched.
        if (watch->second.empty()) {
          // The directory itself went: look for it anew.
          Rebuild();
          return;
        }
        continue;
      }
      if (event->len == 0) continue;
      std::string name = Child(watch->second, std::string_view(event->name));
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) Forget(name);
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        if (event->mask & IN_ISDIR) {
          // The parent's Scan may have recorded this directory already; dropping that first leaves
          // one watch and a fresh listing.
          Forget(name);
          names_.insert(name);
          Scan(name);
        } else {
          names_.insert(std::move(name));
        }
      }
    }
  }
}

NameIndex::Answer NameIndex::Lookup(std::string_view relative) {
  Drain();
  std::shared_lock lock(mutex_);
  if (!usable_) return Answer::kUnknown;
  if (!open_) return Answer::kAbsent;
  if (relative.empty() || names_.contains(relative)) return Answer::kMaybe;
  // Each directory on the way must be one of the tree's; below any other name only the disk knows.
  for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    const std::string_view dir = relative.substr(0, slash);
    // For "assets/app.js" not in names_: with "assets" a watched directory, the loop ends and the
    // file is absent; with "assets" a symlink, the answer is maybe; with "assets" unknown, absent.
    if (!dirs_.contains(dir)) return names_.contains(dir) ? Answer::kMaybe : Answer::kAbsent;
  }
  return Answer::kAbsent;
}

}  // namespace nookery::server

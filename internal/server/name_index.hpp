#pragma once
// The names under the web directory, kept up to date by inotify, so that the static-file layer
// tells a path with no file behind it (every API request) by a hash look-up instead of a stat().
// A look-up reads the pending change events without waiting (one system call that never touches
// the disk), so a file that appears is seen by the very next request.
//
// Below a name that is no directory of the tree (a symlink, say) nothing is known: such paths are
// answered "maybe", and the caller asks the disk. A directory that is made, moved or removed is
// read on the thread that sees the change (that comes with a new build of the web app, not with
// requests). Should inotify be unavailable, every answer is "unknown".

#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nookery::server {

class NameIndex {
 public:
  // `root` is resolved once it exists; until then every path is absent, and it is looked for again
  // at most once a second.
  explicit NameIndex(std::string root);
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  enum class Answer {
    kAbsent,  // nothing of that name exists
    kMaybe,   // a name of the tree, or one the index cannot vouch for: ask the disk
    kUnknown,  // no index (inotify unavailable): ask the disk
  };
  // `relative` as MapRequestPath gives it: "" for the directory itself, no "." or "..".
  Answer Lookup(std::string_view relative);

  // The resolved directory, or empty while it does not exist.
  std::string Root();

 private:
  void Open();
  void Drain();
  // Watches the directory and records what is inside, depth first.
  void Scan(const std::string& relative);
  void Forget(const std::string& relative);
  void Rebuild();

  const std::string configured_;
  std::mutex drain_;             // one reader of the events at a time, so they apply in order
  std::shared_mutex mutex_;      // guards what follows
  int fd_ = -1;
  bool usable_ = false;          // watching works; else every answer is kMaybe
  bool open_ = false;            // the directory was found and is watched
  std::chrono::steady_clock::time_point next_try_{};
  std::string root_;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_set<std::string, Hash, std::equal_to<>>;
  Names names_;  // every entry below the root, relative
  Names dirs_;   // the directories among them, each watched
  std::unordered_map<int, std::string> watches_;  // watch descriptor -> directory ("" for root)
};

}  // namespace nookery::server

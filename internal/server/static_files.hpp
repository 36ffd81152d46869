#pragma once
// The static-file layer: GET and HEAD requests are first tried as files of the web directory.
//
// Nothing outside the directory is ever read: the request path is decoded and refused when it
// climbs ("..", also percent-encoded), holds a NUL or a backslash, and the file found is
// resolved through its symlinks and refused unless it lies inside the directory.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include "internal/http/http_date.hpp"
#include "internal/http/message.hpp"
#include "internal/server/name_index.hpp"

namespace nookery::server {

struct StaticOptions {
  std::string root = "../../web";  // absolute, or relative to the working directory
  // A file once read is served from memory for this long; changes on disk meanwhile are unseen.
  std::chrono::steady_clock::duration ttl = std::chrono::seconds(10);
  // Injectable for tests; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Larger files are read anew on each request rather than held in memory.
  size_t max_cached_file_bytes = 4 * 1024 * 1024;
  size_t max_cache_bytes = 64 * 1024 * 1024;
};

// The request path as a path relative to the web directory ("" for the directory itself), or
// nothing when it is refused. Percent escapes are decoded first, so "%2e%2e" counts as "..".
std::optional<std::string> MapRequestPath(std::string_view request_path);

// Content type by file extension; for an unknown extension, the type the first bytes suggest.
std::string ContentTypeFor(std::string_view file_name, std::string_view content);

// The quality (0 to 1) an Accept-Encoding header gives a content coding: its own item, else "*",
// else 0. A malformed quality counts as 0, so that a doubtful header gets the plain file.
double AcceptedQuality(std::string_view accept_encoding, std::string_view coding);

// Cache-Control for a file of the web directory, by its path inside it: build files whose names
// carry a content hash (assets/name-XXXXXXXX.ext) never change, pages must be checked each time;
// empty for everything else.
std::string_view CacheControlFor(std::string_view relative_path);

// "Sun, 06 Nov 1994 08:49:37 GMT" and back; nothing when the text is no such date.
using http::FormatHTTPDate;
using http::ParseHTTPDate;

class StaticFiles {
 public:
  explicit StaticFiles(StaticOptions options);

  enum class Found {
    kServed,    // answered with the file
    kNoFile,    // no such file: the response is reset (200, no body, no content type)
    kMustRead,  // only when asked for cached files: the file is there but must be read first
  };

  // Answers the request with a file, or leaves the response reset so that the request goes on.
  // With cached_only nothing is read from the disk: the I/O threads answer from memory, tell an
  // absent file by the index of names, and leave the rest to the workers.
  Found Serve(const http::Request& request, http::Response& response, bool cached_only);

 private:
  struct File {
    std::string content;
    std::string content_type;
    std::time_t modified = 0;
    std::string last_modified;  // modified as the header's text
    bool upload = false;  // under files/: uploaded by users, never to be run by the browser
    bool download = false;  // an upload that is no image: served as an attachment
    // Precompressed siblings (name.br, name.gz) no older than the file; empty when there are none.
    std::string brotli;
    std::string gzip;
    std::string_view cache_control;
    size_t bytes() const { return content.size() + brotli.size() + gzip.size(); }
  };
  struct CacheEntry {
    std::shared_ptr<const File> file;
    std::chrono::steady_clock::time_point expires;
    uint64_t removals = 0;  // FileRemovalCount() before the file was read
  };

  // The cached file, or nothing.
  std::shared_ptr<const File> Cached(const std::string& relative, std::chrono::steady_clock::time_point now);
  // Where the file for the path is on disk, when there is one.
  std::optional<std::string> Locate(const std::string& relative);
  std::shared_ptr<const File> Read(std::string path);
  static bool ReadRegular(const char* path, std::string& out, struct stat& st);
  const std::string* RealRoot();
  std::chrono::steady_clock::time_point Now() const;
  void Remember(const std::string& relative, std::shared_ptr<const File> file, uint64_t removals);

  StaticOptions options_;
  NameIndex names_;
  // Tells this cache from an earlier one at the same address in the threads' copies.
  const uint64_t id_;
  std::atomic<bool> root_known_{false};
  std::string real_root_;    // resolved once it exists, never changed after
  std::shared_mutex mutex_;  // guards what follows
  std::unordered_map<std::string, CacheEntry> cache_;
  size_t cached_bytes_ = 0;
};

}  // namespace nookery::server

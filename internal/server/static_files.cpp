/*
 * Turns a request path into an answer from the web directory, with two layers of memory in front
 * of the disk. The decoded path is looked up in the calling thread's copies, then in the shared
 * cache; on a miss the index of names may rule the file out, otherwise it is located, resolved,
 * read whole and remembered. Headers that follow from a file's content and place are worked out
 * once, at reading, so a hit has only to weigh the request's date and accepted codings. Entries go
 * stale by time or when FileRemovalCount() changes. Files are shared as pointers to const, so one
 * dropped from a cache lives on while a request still uses it.
 */
#include "internal/server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "internal/core/query_component.hpp"
#include "internal/core/removals.hpp"
#include "internal/http/security_headers.hpp"

namespace nookery::server {

namespace {

// Looks at the last path segment only, so a dot in a directory name does not count. "a.tar.gz"
// gives "gz"; a leading dot starts a hidden name, not an extension, so ".env" gives nothing.
std::string_view Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// Keys must be lower case, since look-ups lower the file's extension first. The array size must
// equal the number of rows: a spare row would have an empty extension, match names without one and
// keep them from being sniffed.
constexpr std::array<TypeByExtension, 34> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"yaml", "text/yaml; charset=utf-8"},
    {"yml", "text/yaml; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
}};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Checks binary signatures first, then HTML, then plain text, on the first 512 bytes at most.
// Empty content passes the text loop and comes out as text/plain.
std::string Sniff(std::string_view content) {
  std::string_view head = content.substr(0, 512);
  if (StartsWith(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(head, "\xff\xd8\xff")) return "image/jpeg";
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return "image/gif";
  if (head.size() >= 12 && StartsWith(head, "RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (StartsWith(head, "%PDF-")) return "application/pdf";
  if (StartsWith(head, std::string_view("PK\x03\x04", 4))) return "application/zip";
  std::string_view trimmed = head;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' || trimmed.front() == '\n' ||
                              trimmed.front() == '\r')) {
    trimmed.remove_prefix(1);
  }
  // 14 characters is the length of "<!doctype html", the longer of the two markers compared in
  // lower case.
  std::string lower = http::ToLowerAscii(trimmed.substr(0, 14));
  if (StartsWith(lower, "<!doctype html") || StartsWith(lower, "<html")) return "text/html; charset=utf-8";
  for (unsigned char c : head) {
    // Bytes from 0x80 up count as text, so UTF-8 passes; a single control character outside this
    // list makes the content binary.
    bool text = c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1b;
    if (!text) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// An upload is served as the image its bytes are, whatever its name says; anything else is a
// download, so no browser renders or runs what a user uploaded within the app's origin.
std::optional<std::string_view> UploadedImageType(std::string_view content) {
  // Only these four of the types Sniff knows are let through. Uploaded HTML, PDF or text ends as
  // nullopt, which Read turns into a download.
  std::string sniffed = Sniff(content);
  for (std::string_view type : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
    if (sniffed == type) return type;
  }
  // ISO media files: an "ftyp" box whose major brand names a still image format.
  if (content.size() >= 12 && content.substr(4, 4) == "ftyp") {
    // Bytes 0 to 3 hold the box size, 4 to 7 the box type and 8 to 11 the major brand, hence the
    // minimum of 12 bytes.
    std::string_view brand = content.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
  }
  return std::nullopt;
}

}  // namespace

// Decodes the whole path once, then splits it, so an escaped slash separates segments like a plain
// one: "/a%2Fb" gives "a/b". Decoding is not repeated: "%252e" stays the literal text "%2e".
std::optional<std::string> MapRequestPath(std::string_view request_path) {
  std::string decoded;
  decoded.reserve(request_path.size());
  for (size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // Both hex digits must exist: in "/%4" the escape starts at index 1, and 1 + 2 reaches the
      // size 3, so the path is refused.
      if (i + 2 >= request_path.size()) return std::nullopt;
      int hi = HexValue(request_path[i + 1]);
      int lo = HexValue(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  std::string relative;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Dropping empty and "." segments gives each file one spelling, and so one cache key:
    // "/a//./b/" becomes "a/b".
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    if (!relative.empty()) relative.push_back('/');
    relative.append(seg);
  }
  return relative;
}

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
std::optional<double> ParseQuality(std::string_view text) {
  // Five characters are the longest valid form, such as "0.125". The first digit is checked here,
  // so the subtraction below gives 0 or 1.
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  double value = text[0] - '0';
  if (text.size() == 1) return value;
  if (text[1] != '.') return std::nullopt;
  double scale = 0.1;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  // Refuses a leading 1 with a digit other than 0 after it: "1.000" passes, "1.001" does not.
  if (value > 1.0) return std::nullopt;
  return value;
}

}  // namespace

double AcceptedQuality(std::string_view accept_encoding, std::string_view coding) {
  // Kept apart so that the coding's own item beats "*" wherever each stands in the header. With
  // "br;q=0, *" the quality of br is 0, not 1.
  std::optional<double> own, any;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = TrimBlanks(item.substr(0, semi));
    double quality = 1.0;
    // Walks every parameter of the item, cutting at each semicolon; those other than q are passed
    // over. Without a q the quality stays 1.
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      std::string_view param = TrimBlanks(item.substr(0, semi));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        quality = ParseQuality(TrimBlanks(param.substr(2))).value_or(0.0);
      }
    }
    if (http::EqualsIgnoreCase(name, coding)) {
      own = quality;
    } else if (name == "*") {
      any = quality;
    }
  }
  return own.value_or(any.value_or(0.0));
}

std::string_view CacheControlFor(std::string_view relative_path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view name = relative_path.substr(relative_path.rfind('/') + 1);
  if (relative_path.starts_with("assets/")) {
    // Vite names its output name-HHHHHHHH.ext, the hash in the URL-safe base64 alphabet.
    size_t dot = name.rfind('.');
    std::string_view stem = name.substr(0, dot);
    constexpr size_t kHash = 8;
    // The dash is looked for at a fixed place because the hash may contain dashes itself. In
    // "index-Ab12Cd34.js" the stem has 14 characters, so the dash must be at 14 - 8 - 1 = 5. The
    // size test keeps that index in range and asks for at least one character before the dash.
    if (dot != std::string_view::npos && stem.size() > kHash + 1 && stem[stem.size() - kHash - 1] == '-') {
      bool hashed = true;
      for (char c : stem.substr(stem.size() - kHash)) {
        hashed = hashed && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_');
      }
      if (hashed) return "public, max-age=31536000, immutable";
    }
  }
  // Pages under assets/ without a hashed name also come here. The results are views of literals,
  // so a File can keep one without owning it.
  std::string ext = http::ToLowerAscii(Extension(name));
  if (ext == "html" || ext == "htm") return "no-cache";
  return {};
}

std::string ContentTypeFor(std::string_view file_name, std::string_view content) {
  std::string ext = http::ToLowerAscii(Extension(file_name));
  for (const auto& t : kTypes) {
    if (t.extension == ext) return std::string(t.type);
  }
  return Sniff(content);
}


namespace {

// Starts at 1 so that the 0 in a fresh ThreadCopies matches no cache.
std::atomic<uint64_t> next_cache_id{1};

// Each thread keeps copies of the shared entries it has served, expiry included, so that a hit
// takes no lock and touches no shared counter; it sees exactly what the shared cache holds.
struct ThreadCopies {
  struct Entry {
    // Held as void because File is a private type of StaticFiles; Cached casts it back. The owner
    // check there makes sure that the pointer came from the same cache.
    std::shared_ptr<const void> file;
    std::chrono::steady_clock::time_point expires;
    size_t bytes = 0;
    uint64_t removals = 0;
  };
  uint64_t owner = 0;
  std::unordered_map<std::string, Entry> entries;
  size_t bytes = 0;
  std::chrono::steady_clock::time_point pruned;
};

thread_local ThreadCopies thread_copies;

}  // namespace

// names_ is built from options_.root, so options_ must stay declared before it. A root that does
// not resolve yet is no error here: RealRoot tries again on later calls.
StaticFiles::StaticFiles(StaticOptions options)
    : options_(std::move(options)), names_(options_.root), id_(next_cache_id++) {
  RealRoot();
}

std::chrono::steady_clock::time_point StaticFiles::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

const std::string* StaticFiles::RealRoot() {
  // The acquire pairs with the release store below: a thread that sees true also sees the finished
  // real_root_, and may read it without the lock.
  if (root_known_.load(std::memory_order_acquire)) return &real_root_;
  // The directory may appear after start-up; until then every request passes on.
  char buf[PATH_MAX];
  if (::realpath(options_.root.c_str(), buf) == nullptr) return nullptr;
  std::unique_lock lock(mutex_);
  // Several threads may have resolved the root at once; the first to take the lock sets it. Later
  // ones must not write, since others may already be reading the string without a lock.
  if (!root_known_.load(std::memory_order_relaxed)) {
    real_root_ = buf;
    root_known_.store(true, std::memory_order_release);
  }
  return &real_root_;
}

StaticFiles::Found StaticFiles::Serve(const http::Request& request, http::Response& response, bool cached_only) {
  std::shared_ptr<const File> file;
  if (auto relative = MapRequestPath(request.path)) {
    file = Cached(*relative, Now());
    if (!file) {
      // Taken before the look-up, so a removal while the file is read marks the copy stale.
      const uint64_t removals = FileRemovalCount();
      const NameIndex::Answer known = names_.Lookup(*relative);
      // With cached_only a doubtful name goes straight to a worker, without asking the disk.
      if (known == NameIndex::Answer::kMaybe && cached_only) return Found::kMustRead;
      if (known != NameIndex::Answer::kAbsent) {
        auto path = Locate(*relative);
        // For a name the index is sure of, Locate asks the disk by stat but reads no content. A
        // directory without an index.html is thus found to be no file, without a worker.
        if (path && cached_only) return Found::kMustRead;
        if (path) file = Read(std::move(*path));
        if (file) Remember(*relative, file, removals);
      }
    }
  }
  // Refused paths, absent files and failed reads all end here alike, so the caller can pass the
  // request on to the routes.
  if (!file) {
    response.Reset();
    return Found::kNoFile;
  }
  // The compressed siblings stand for the same file: the same validators, told apart by Vary.
  const bool varies = !file->brotli.empty() || !file->gzip.empty();
  // Shared by the 304 and the 200, so that both carry the same caching and security headers.
  auto describe = [&] {
    if (varies) response.headers.AppendToList("Vary", "Accept-Encoding");
    if (!file->cache_control.empty()) response.headers.Set("Cache-Control", file->cache_control);
    if (file->upload) {
      response.headers.Set("X-Content-Type-Options", "nosniff");
      // Even an upload shown as an image gets the sandbox, so a browser that opens it as a page
      // gives it no scripts and no origin of the app.
      response.headers.Set("Content-Security-Policy", "sandbox");
      response.headers.Set("Referrer-Policy", "no-referrer");
      if (file->download) response.headers.Set("Content-Disposition", "attachment");
    } else {
      http::SetPageSecurityHeaders(response);
    }
  };
  if (auto since = request.headers.Get("If-Modified-Since")) {
    auto t = ParseHTTPDate(*since);
    // Both times are whole seconds, so an equal time counts as unchanged. A date that does not
    // parse is ignored and the file is sent in full.
    if (t && file->modified <= *t) {
      response.status = 304;
      response.headers.Remove("Content-Type");
      response.body.clear();
      describe();
      return Found::kServed;
    }
  }
  // Points into the File rather than copying it; the local shared_ptr keeps it alive until the
  // response is filled.
  const std::string* body = &file->content;
  std::string_view encoding;
  if (varies) {
    if (auto accept = request.headers.Get("Accept-Encoding")) {
      double br = file->brotli.empty() ? 0 : AcceptedQuality(*accept, "br");
      double gz = file->gzip.empty() ? 0 : std::max(AcceptedQuality(*accept, "gzip"), AcceptedQuality(*accept, "x-gzip"));
      // Brotli wins a tie: "gzip, br" gives both 1 and sends br, while "gzip, br;q=0.5" sends
      // gzip.
      if (br > 0 && br >= gz) {
        body = &file->brotli;
        encoding = "br";
      } else if (gz > 0) {
        body = &file->gzip;
        encoding = "gzip";
      }
    }
  }
  response.Send(200, file->content_type, *body);
  if (!encoding.empty()) response.headers.Set("Content-Encoding", encoding);
  describe();
  response.headers.Set("Last-Modified", file->last_modified);
  return Found::kServed;
}

std::shared_ptr<const StaticFiles::File> StaticFiles::Cached(const std::string& relative,
                                                             std::chrono::steady_clock::time_point now) {
  ThreadCopies& copies = thread_copies;
  // A thread keeps copies for one cache at a time. On meeting another it drops them all, since the
  // same relative path may mean a different file there.
  if (copies.owner != id_) {
    copies.entries.clear();
    copies.bytes = 0;
    copies.owner = id_;
  }
  // A removal anywhere in the web directory makes every copy read before it stale.
  const uint64_t removals = FileRemovalCount();
  if (auto it = copies.entries.find(relative); it != copies.entries.end()) {
    if (now < it->second.expires && it->second.removals == removals) {
      return std::static_pointer_cast<const File>(it->second.file);
    }
    // The size is taken off before the entry goes, so bytes remains the sum of the entries held.
    copies.bytes -= it->second.bytes;
    copies.entries.erase(it);
  }
  CacheEntry entry;
  {
    std::shared_lock lock(mutex_);
    auto it = cache_.find(relative);
    // A stale entry is left in place, because a shared lock allows no erasing; Remember replaces
    // or evicts it under the exclusive lock.
    if (it == cache_.end() || !(now < it->second.expires) || it->second.removals != removals) return nullptr;
    entry = it->second;
  }
  // Copies of expired entries would keep their files alive: drop them now and then, and all of
  // them when the copies grow past what the shared cache may hold.
  if (now - copies.pruned > options_.ttl || copies.bytes > options_.max_cache_bytes) {
    std::erase_if(copies.entries, [&](const auto& kv) {
      if (now < kv.second.expires) return false;
      copies.bytes -= kv.second.bytes;
      return true;
    });
    copies.pruned = now;
    // Dropping live copies costs only a locked look-up later, as the shared cache still has its
    // own entries. The check comes before the new copy is added, so the total may pass the limit
    // by that one file.
    if (copies.bytes > options_.max_cache_bytes) {
      copies.entries.clear();
      copies.bytes = 0;
    }
  }
  size_t bytes = entry.file->bytes();
  // Keeps the shared entry's expiry rather than starting a new one, so copying does not lengthen a
  // file's time in memory. No copy under this key is left by now, so its bytes are counted once.
  copies.entries.insert_or_assign(relative, ThreadCopies::Entry{entry.file, entry.expires, bytes, entry.removals});
  copies.bytes += bytes;
  return entry.file;
}

// Only finds a candidate: stat follows symlinks, so the path may still lead outside the directory.
// Read makes that check, and what is returned here must go through it.
std::optional<std::string> StaticFiles::Locate(const std::string& relative) {
  const std::string* root = RealRoot();
  if (!root) return std::nullopt;
  std::string path = *root;
  if (!relative.empty()) {
    path.push_back('/');
    path += relative;
  }
  // The index of names let this path through (or has none): the disk decides.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // An empty relative path is the root itself and also ends here, giving its index.html. The type
  // test below then refuses an index.html that is no regular file.
  if (S_ISDIR(st.st_mode)) {
    path += "/index.html";
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

std::shared_ptr<const StaticFiles::File> StaticFiles::Read(std::string path) {
  const std::string* root = RealRoot();
  if (!root) return nullptr;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return nullptr;
  std::string_view resolved = buf;
  // The slash after the root matters: with the root "/srv/web", the path "/srv/web2/x" has the
  // same beginning but is outside. The size test comes first, so the index is in range.
  if (resolved.size() <= root->size() || resolved.substr(0, root->size()) != *root ||
      resolved[root->size()] != '/') {
    return nullptr;
  }
  std::string_view inside = resolved.substr(root->size() + 1);

  auto file = std::make_shared<File>();
  struct stat st {};
  // Opens the resolved path, not the one asked for: ReadRegular refuses a symlink as the last
  // component, so links within the directory work only once resolved.
  if (!ReadRegular(buf, file->content, st)) return nullptr;
  file->modified = st.st_mtime;
  file->last_modified = FormatHTTPDate(st.st_mtime);
  // Uses the name before resolving, so a symlink's own extension decides the type.
  file->content_type = ContentTypeFor(path, file->content);
  // Judged by the resolved path, so a link from elsewhere into files/ still gets the treatment of
  // an upload. Uploads get no Cache-Control and no compressed siblings.
  file->upload = StartsWith(inside, "files/");
  if (file->upload) {
    auto image = UploadedImageType(file->content);
    file->download = !image;
    file->content_type = image ? std::string(*image) : "application/octet-stream";
  } else {
    file->cache_control = CacheControlFor(inside);
    // A sibling older than the file was made from an earlier version of it and is not used.
    for (auto [suffix, target] : {std::pair{".br", &file->brotli}, std::pair{".gz", &file->gzip}}) {
      std::string sibling = std::string(resolved) + suffix;
      struct stat sibling_st {};
      // Equal times are accepted; a sibling one second older is dropped. An empty target means no
      // such coding, which Serve relies on.
      if (!ReadRegular(sibling.c_str(), *target, sibling_st) || sibling_st.st_mtime < st.st_mtime) target->clear();
    }
  }
  return file;
}

// The whole of a regular file; never through a symlink (the path given is already resolved, and
// must not have become one since it was checked).
bool StaticFiles::ReadRegular(const char* path, std::string& out, struct stat& st) {
  out.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check then refuses.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // Asks the open descriptor, not the path, so type and time belong to the very file being read.
  // The caller takes the modification time from st.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // The size is only a hint for the buffer; the loop reads to the end of the file, even if its
    // length has changed since.
    out.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // A read that fails midway leaves nothing behind, so a partial file is not served or cached.
  if (!ok) out.clear();
  return ok;
}

void StaticFiles::Remember(const std::string& relative, std::shared_ptr<const File> file, uint64_t removals) {
  size_t size = file->bytes();
  // Such a file is still served by the request that read it, but each later request with
  // cached_only gets kMustRead and goes to a worker.
  if (size > options_.max_cached_file_bytes) return;
  auto now = Now();
  std::unique_lock lock(mutex_);
  // Another thread may have stored the same path meanwhile, or a stale entry may remain. Its bytes
  // must come off first, or cached_bytes_ would count the path twice.
  if (auto it = cache_.find(relative); it != cache_.end()) {
    cached_bytes_ -= it->second.file->bytes();
    cache_.erase(it);
  }
  if (cached_bytes_ + size > options_.max_cache_bytes) {
    std::erase_if(cache_, [&](const auto& kv) {
      if (now < kv.second.expires) return false;
      cached_bytes_ -= kv.second.file->bytes();
      return true;
    });
    // Live entries are not pushed out for a new one. With a limit of 64 MiB and 63 MiB still live,
    // a 2 MiB file is not stored until enough has expired.
    if (cached_bytes_ + size > options_.max_cache_bytes) return;
  }
  cached_bytes_ += size;
  // The time to live starts after the read, but removals was counted before it, so a removal in
  // between leaves an entry that Cached will refuse.
  cache_.emplace(relative, CacheEntry{std::move(file), now + options_.ttl, removals});
}

}  // namespace nookery::server

/*
 * Unpacks a backup archive into a directory and refuses it when its content differs from its own
 * manifest. The path overload opens the file, measures the free space and feeds a reader; the
 * other overload makes a single forward pass: the manifest, an optional signature right after it,
 * then the members, each checked against the manifest and hashed while it is written. Refused
 * marks a fault of the archive, a plain Error one of the machine or the path. An error part way
 * leaves the files written so far in the directory, so clearing it is up to the caller.
 */
#include "internal/services/backup/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <set>

#include "internal/services/migrations/migrations.hpp"

namespace nookery::services::backup {

namespace fs = std::filesystem;

namespace {

// Room left on the disk after the largest archive is unpacked: the database needs some too.
constexpr uint64_t kSpareBytes = 64u << 20;
constexpr uint64_t kMaxSignatureBytes = 256;

// Makes a name from the archive fit for a one-line message: "a\nb" shows as "a?b". The cast keeps
// UTF-8 bytes, negative where char is signed, from counting as control characters.
std::string Shown(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 200)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return out;
}

std::string KindOf(char type) {
  switch (type) {
    case '1': return "a hard link";
    case '2': return "a symbolic link";
    case '3': return "a character device";
    case '4': return "a block device";
    case '6': return "a named pipe";
    case 'S': return "a sparse file";
    case 'x':
    case 'g': return "extended headers";
    case 'K': return "a long link name";
    default: return fmt::format("an entry of kind '{}'", type >= 0x20 && type < 0x7f ? type : '?');
  }
}

// Whether a directory entry's name is one a member may lie below.
bool DirectoryName(std::string name) {
  while (name.ends_with("/")) name.pop_back();
  if (name == kFilesDir || name == kDataDir) return true;
  // Parts are matched with their slashes, so "/a/../b" is caught while "/a..b" passes. The
  // ends_with tests are needed because a closing "/.." has no slash after it once the loop above
  // has run.
  return name.starts_with(std::string(kFilesDir) + "/") && !name.contains("/../") && !name.ends_with("/..") &&
         !name.contains("/./") && !name.ends_with("/.") && !name.contains("//");
}

Result<std::string> ReadWhole(TarGzReader& reader, const TarEntry& entry, uint64_t limit, std::string_view what) {
  // The size comes from the archive's header, so it is checked before that much memory is
  // allocated.
  if (entry.size > limit) return std::unexpected(Refused(std::string(what) + " is too large"));
  std::string text(static_cast<size_t>(entry.size), '\0');
  size_t at = 0;
  // A read may give less than asked for: 10 bytes can arrive as 6 and then 4. Zero before the end
  // means the entry was cut short.
  while (at < text.size()) {
    auto n = reader.Read(text.data() + at, text.size() - at);
    if (!n) return std::unexpected(Refused("it is damaged or truncated (" + n.error().message() + ")"));
    if (*n == 0) return std::unexpected(Refused("it is damaged or truncated (it ends early)"));
    at += *n;
  }
  return text;
}

// Makes the directories of `relative` below `dir` (names already checked: plain parts only).
MaybeError MakeParents(const fs::path& dir, const fs::path& relative) {
  fs::path at = dir;
  // Stops before the last part, which is the file itself: "a/b/c" makes "a" and "a/b".
  for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
    at /= *it;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return Error("cannot make " + at.string() + ": " + std::strerror(errno));
    struct stat st {};
    // An existing directory is fine, as members share folders. lstat does not follow links, so a
    // link or file in that place is refused, as when "x/a" is a file and "x/a/b" follows.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Refused("its member names clash");
  }
  return std::nullopt;
}

// Writes the entry's content to `path`, never more than the header said, hashing it.
Result<std::string> WriteMember(TarGzReader& reader, const fs::path& path) {
  // O_EXCL makes this create new files only; a name already present in the directory counts as a
  // clash rather than being overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EEXIST || errno == EISDIR || errno == ENOTDIR)) return std::unexpected(Refused("its member names clash"));
  if (fd < 0) return std::unexpected(Error("cannot write " + path.string() + ": " + std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto n = reader.Read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(Refused("it is damaged or truncated (" + n.error().message() + ")"));
    if (*n == 0) break;
    hash.Update(buffer.data(), *n);
    // write may take only part of the chunk: if 40000 of 65536 bytes go out, the next round sends
    // the other 25536.
    for (size_t done = 0; done < *n;) {
      ssize_t w = ::write(fd, buffer.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(Error("cannot write " + path.string() + ": " + std::strerror(errno)));
      done += static_cast<size_t>(w);
    }
  }
  return hash.Hex();
}

}  // namespace

Error SignatureRefusal(Signature signature, bool have_key) {
  constexpr std::string_view kForeign = "; give --foreign to load only its data from it";
  // Judged first because without a key the state of the signature says nothing about where the
  // archive came from.
  if (!have_key) {
    return Refused("BACKUP_KEY is not set, so no archive can be told to be this instance's (set BACKUP_KEY" +
                   std::string(kForeign) + " anyway)");
  }
  if (signature == Signature::kMissing) {
    return Refused("it carries no signature of this instance (it was made by an older version or without BACKUP_KEY)" +
                   std::string(kForeign));
  }
  return Refused("its signature does not match this instance's BACKUP_KEY (it was changed, or made by another instance)" +
                 std::string(kForeign));
}

Result<Unpacked> Unpack(TarGzReader& reader, const fs::path& dir, const UnpackPolicy& policy, uint64_t free_bytes) {
  auto damaged = [](const Error& e) { return Refused("it is damaged or truncated (" + e.message() + ")"); };
  auto first = reader.Next();
  if (!first) return std::unexpected(damaged(first.error()));
  // Next can fail, reach the end of the archive or give an entry, so the error is ruled out above
  // and the empty case here before the entry is read.
  if (!*first || (*first)->name != kManifestName || (*first)->type != '0') {
    return std::unexpected(Refused("it has no manifest as its first member"));
  }
  auto text = ReadWhole(reader, **first, kMaxManifestBytes, "its manifest");
  if (!text) return std::unexpected(text.error());
  auto manifest = ParseManifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->schema_version > migrations::LatestKnown()) {
    return std::unexpected(Refused(fmt::format("its schema version {} is newer than this build knows ({})",
                                               manifest->schema_version, migrations::LatestKnown())));
  }
  Unpacked unpacked;
  auto entry = reader.Next();
  if (!entry) return std::unexpected(damaged(entry.error()));
  // The signature is recognised only in this place. Any other entry stays in `entry` and becomes
  // the first one the loop below handles.
  if (*entry && (*entry)->name == kSignatureName && (*entry)->type == '0') {
    auto signature = ReadWhole(reader, **entry, kMaxSignatureBytes, "its signature");
    if (!signature) return std::unexpected(signature.error());
    // Checked over the manifest's text as read, not its parsed form. The members are covered
    // through the sizes and checksums that text lists.
    unpacked.signature = SignatureMatches(*text, *signature, policy.key) ? Signature::kValid : Signature::kWrong;
    entry = reader.Next();
    if (!entry) return std::unexpected(damaged(entry.error()));
  }
  // Without judge_signature the verdict is only recorded in the result; with `foreign` the archive
  // passes whatever the verdict.
  if (policy.judge_signature && unpacked.signature != Signature::kValid && !policy.foreign) {
    return std::unexpected(SignatureRefusal(unpacked.signature, !policy.key.empty()));
  }

  std::map<std::string, const ArchiveMember*> expected;
  uint64_t declared = 0;
  for (const ArchiveMember& m : manifest->members) {
    // Points into manifest->members, so the manifest must not be changed or moved until the checks
    // below are done.
    expected[m.name] = &m;
    // A sum that wraps comes out smaller than before. Two members of 2^63-1 bytes still fit in 64
    // bits; a third wraps and is refused.
    if (m.size > UINT64_MAX / 2 || declared + m.size < declared) return std::unexpected(Refused("its manifest declares impossible sizes"));
    declared += m.size;
  }
  // The first test keeps the subtraction from wrapping. With 100 MiB free, up to 36 MiB may be
  // declared.
  if (declared > free_bytes || free_bytes - declared < kSpareBytes) {
    return std::unexpected(Refused(fmt::format("it declares {} bytes, more than the {} bytes free for unpacking it",
                                               declared, free_bytes > kSpareBytes ? free_bytes - kSpareBytes : 0)));
  }

  std::set<std::string> written;
  for (;; entry = reader.Next()) {
    if (!entry) return std::unexpected(damaged(entry.error()));
    if (!*entry) break;
    const TarEntry& e = **entry;
    // Joining an absolute name to `dir` would discard `dir`, and a NUL would cut the path short
    // when it is passed on as a C string.
    if (e.name.starts_with("/") || e.name.find('\0') != std::string::npos) {
      return std::unexpected(Refused("it holds an entry with an absolute name (" + Shown(e.name) + ")"));
    }
    // Directory entries are checked but not created; MakeParents makes those a member needs, so
    // empty ones are not unpacked.
    if (e.type == '5') {
      if (!DirectoryName(e.name)) return std::unexpected(Refused("it holds a directory it may not hold (" + Shown(e.name) + ")"));
      continue;
    }
    if (e.type != '0' && e.type != '7') return std::unexpected(Refused("it holds " + KindOf(e.type) + " (" + Shown(e.name) + ")"));
    auto it = expected.find(e.name);
    if (it == expected.end() || e.name == kManifestName || e.name == kSignatureName) {
      // Both cases are refused; the ".." test only picks the clearer message.
      if (e.name.contains("..")) return std::unexpected(Refused("it holds an entry outside its own folders (" + Shown(e.name) + ")"));
      return std::unexpected(Refused("it holds " + Shown(e.name) + ", which its manifest does not list"));
    }
    if (!written.insert(e.name).second) return std::unexpected(Refused("it holds " + Shown(e.name) + " twice"));
    // Compared before writing, so the members cannot take more room than the total checked above.
    if (e.size != it->second->size) {
      return std::unexpected(Refused(fmt::format("the member {} holds {} bytes, its manifest says {}", Shown(e.name),
                                                 e.size, it->second->size)));
    }
    if (auto made = MakeParents(dir, e.name)) return std::unexpected(*made);
    auto digest = WriteMember(reader, dir / e.name);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != it->second->sha256) {
      return std::unexpected(Refused("the member " + Shown(e.name) + " does not match its checksum"));
    }
  }
  // The loop sees only what the archive holds; this catches what the manifest lists and the
  // archive lacks.
  for (const ArchiveMember& m : manifest->members) {
    if (!written.contains(m.name)) return std::unexpected(Refused("the member " + Shown(m.name) + " is missing"));
  }
  unpacked.manifest = std::move(*manifest);
  return unpacked;
}

Result<Unpacked> Unpack(const fs::path& archive, const fs::path& dir, const UnpackPolicy& policy) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Asks the open descriptor, not the path, so the check and the later reads concern the same
  // file.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(Error("no archive at " + archive.string()));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct statvfs fsinfo {};
  if (::statvfs(dir.c_str(), &fsinfo) != 0) return std::unexpected(Error("cannot tell the free space in " + dir.string()));
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000.
  const uint64_t free_bytes = static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
  // Declared after `closer`, so the reader is destroyed before the descriptor it reads from is
  // closed.
  TarGzReader reader([fd](char* into, size_t capacity) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, into, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(Error(std::string("cannot read the archive: ") + std::strerror(errno)));
    }
  });
  return Unpack(reader, dir, policy, free_bytes);
}

}  // namespace nookery::services::backup

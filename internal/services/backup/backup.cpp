/*
 * Writes archives of the service's data (a database dump, the files directory and a manifest of
 * row counts and checksums), and verifies, restores and prunes them. Creating builds everything in
 * a scratch directory beside the target and renames the finished archive into place. Verifying and
 * restoring share one unpack step, which compares the whole unpacked tree with the manifest before
 * the target is touched. Restoring then swaps the files directory, replays the dump through psql
 * in one transaction and applies the migrations; if the replay fails, the old files are swapped
 * back.
 */
#include "internal/services/backup/backup.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>

#include "internal/services/backup/process.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/migrations/migrations.hpp"

#ifndef NOOKERY_SERVICE_VERSION
// Only recorded in the manifest for information; reading an archive does not look at it.
#define NOOKERY_SERVICE_VERSION "unknown"
#endif

namespace nookery::services::backup {

namespace fs = std::filesystem;

namespace {

// These names are the layout inside the archive, used by both the writer and the reader. Changing
// one makes existing archives unreadable.
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kDump = "database.sql";
constexpr std::string_view kFilesDir = "files";

std::string SystemText(int error_number) { return std::strerror(error_number); }

// ---- small helpers ----------------------------------------------------------------------------

// A fresh directory (mode 0700) inside `parent`, removed when this goes out of scope.
class ScratchDir {
 public:
  // mkdtemp overwrites the six X's in place, so pattern ends up holding the real path. An error
  // from create_directories is not checked here because mkdtemp then fails on the missing parent
  // and reports it.
  static Result<ScratchDir> Make(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(Error("cannot make a scratch directory in " + parent.string() + ": " + SystemText(errno)));
    }
    return ScratchDir(pattern);
  }
  // A moved-from path has no guaranteed value, so it is cleared by hand. Otherwise the destructor
  // of the moved-from object could delete the directory its new owner is using.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is left behind silently.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Leaves the directory in place.
  void Keep() { path_.clear(); }

 private:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// One archive entry as the manifest lists it: its path relative to the archive root, its length in
// bytes and its digest as 64 lower-case hex digits.
struct Member {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

// Reads in 64 KiB pieces, so memory use does not grow with the file. The size is summed from the
// bytes actually read, so size and digest describe the same content.
Result<Member> Hash(const fs::path& path, std::string name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error("cannot read " + path.string() + ": " + SystemText(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  Member member;
  member.name = std::move(name);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(Error("cannot read " + path.string() + ": " + SystemText(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    member.size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first: 0xA7 gives "a7" and 0x05 gives "05". Keeping the leading zero
    // makes the text 64 characters long, which ParseManifest insists on.
    member.sha256.push_back(hex[digest[i] >> 4]);
    member.sha256.push_back(hex[digest[i] & 15]);
  }
  return member;
}

std::vector<std::string> PgEnv(const interfaces::Env& env) {
  // The password travels in the child's environment, never on its command line.
  return {"PGPASSWORD=" + env.GetDBPassword(), "PGCONNECT_TIMEOUT=10", "PGTZ=UTC", "PGOPTIONS=", "PGSSLMODE=disable"};
}

std::vector<std::string> PgTarget(const interfaces::Env& env) {
  return {"--host=" + env.GetDBHost(), "--port=" + env.GetDBPort(), "--username=" + env.GetDBUser(),
          "--dbname=" + env.GetDBName()};
}

std::string Tool(std::string_view name) { return std::string(kPgBin) + "/" + std::string(name); }

// ---- the database side ------------------------------------------------------------------------

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

// libpq ends its messages with a newline, which would break up the longer error sentences they are
// placed in.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Replaces libpq's default processor, which prints notices to stderr.
void IgnoreNotice(void*, const char*) {}

// PQconnectdb returns an object even when connecting failed, so the status has to be checked as
// well; null means it could not allocate one. The message is copied into the Error before conn
// closes and takes its buffer with it.
Result<Conn> Connect(const interfaces::Env& env) {
  Conn conn(PQconnectdb((db::BuildConnectionString(env) + " connect_timeout=10").c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return std::unexpected(Error(Trim(conn ? PQerrorMessage(conn.get()) : "out of memory")));
  }
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  return conn;
}

// Accepts both success codes, since BEGIN returns no rows and SELECT does. Without a result object
// the reason can only come from the connection.
Result<PgResult> Exec(PGconn* conn, const std::string& sql) {
  PgResult r(PQexec(conn, sql.c_str()));
  auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(Error(Trim(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn))));
  }
  return r;
}

// Doubles embedded quotes, so my"t becomes "my""t" with quotes around it. If escaping fails the
// result is an empty quoted name, which PostgreSQL rejects, so the caller's query fails instead of
// reaching some other table.
std::string QuoteIdent(PGconn* conn, const std::string& name) {
  char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
  std::string out = quoted == nullptr ? "\"\"" : quoted;
  PQfreemem(quoted);
  return out;
}

// Row counts of every table of the public schema and the schema version, as `conn` sees them.
Result<Summary> CountRows(PGconn* conn) {
  Summary summary;
  auto tables = Exec(conn, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename");
  if (!tables) return std::unexpected(tables.error());
  bool recorded = false;
  size_t first_version = 0;
  // The tables are counted one query at a time, so the numbers agree with each other only if the
  // caller has opened a transaction with a fixed snapshot, as Create does.
  for (int i = 0; i < PQntuples(tables->get()); ++i) {
    std::string table = PQgetvalue(tables->get(), i, 0);
    auto count = Exec(conn, "SELECT count(*) FROM public." + QuoteIdent(conn, table));
    if (!count) return std::unexpected(count.error());
    summary.tables.push_back({table, std::stoll(PQgetvalue(count->get(), 0, 0))});
    if (table == "schema_migrations") recorded = true;
    // Adds 1 when the table is one of the first version's, so the total can be compared with the
    // length of that list below.
    for (auto t : migrations::FirstVersionTables()) first_version += t == table;
  }
  if (recorded) {
    auto version = Exec(conn, "SELECT coalesce(max(version), 0) FROM public.schema_migrations");
    if (!version) return std::unexpected(version.error());
    summary.schema_version = std::atoi(PQgetvalue(version->get(), 0, 0));
  } else {
    // Without a migration record the version is inferred: all tables of the first version present
    // means 1, and a database with none or only some of them counts as 0.
    summary.schema_version = first_version == migrations::FirstVersionTables().size() ? 1 : 0;
  }
  return summary;
}

// ---- the files side ---------------------------------------------------------------------------

// Regular files below `root`, as paths relative to it, sorted; other kinds of entry are left out.
Result<std::vector<fs::path>> RegularFiles(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A missing directory counts as one without files, not as an error.
  if (!fs::exists(root, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test leaves
    // such links out.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(fs::relative(it->path(), root, ec));
  }
  if (ec) return std::unexpected(Error("cannot list " + root.string() + ": " + ec.message()));
  std::sort(found.begin(), found.end());
  return found;
}

// A hard link where the file system allows it (cheap, and the content stays even if the
// service removes the file meanwhile), else a copy.
MaybeError LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  // A hard link shares content and mode with the original, so nothing may write to or chmod the
  // entry in the scratch directory. Deleting the scratch directory only drops the extra name.
  fs::create_hard_link(from, to, ec);
  if (!ec) return std::nullopt;
  ec.clear();
  fs::copy_file(from, to, ec);
  if (ec) return Error("cannot copy " + from.string() + ": " + ec.message());
  return std::nullopt;
}

// The formatted text must fit in 64 bytes with its terminator; strftime leaves the buffer
// unspecified when it does not.
std::string NowUtc(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// ---- manifest ---------------------------------------------------------------------------------

std::string ManifestText(const Summary& summary, const std::vector<Member>& members) {
  boost::json::object tables;
  for (const auto& t : summary.tables) tables[t.table] = t.rows;
  boost::json::array list;
  // The manifest cannot list itself, since it would have to contain its own checksum; Unpack takes
  // it off its list of found files for the same reason.
  for (const auto& m : members) list.push_back(boost::json::object{{"name", m.name}, {"size", m.size}, {"sha256", m.sha256}});
  boost::json::object manifest{
      {"format", kFormat},
      {"format_version", kFormatVersion},
      {"service_version", ServiceVersion()},
      {"schema_version", summary.schema_version},
      {"created_at", NowUtc("%Y-%m-%dT%H:%M:%SZ")},
      {"tables", tables},
      {"members", list},
  };
  return boost::json::serialize(manifest) + "\n";
}

// ParseManifest fills in the schema version, the row counts and the members. The file totals are
// added by Unpack once each member has been checked, and the path by the caller.
struct Manifest {
  Summary summary;
  std::vector<Member> members;
};

// One to 63 characters, and the whole name has to match. CountCheck pastes these names into SQL
// without escaping, so quotes and dollar signs must be kept out here.
bool SafeTableName(const std::string& name) {
  static const std::regex pattern("[a-z_][a-z0-9_]{0,62}");
  return std::regex_match(name, pattern);
}

// A member name the archive may hold: the dump, or a plain relative path below files/.
bool SafeMemberName(const std::string& name) {
  if (name == kDump) return true;
  // A NUL has to be caught on the string, because the system calls that later receive the path
  // would stop reading at it.
  if (!name.starts_with(std::string(kFilesDir) + "/") || name.find('\0') != std::string::npos) return false;
  // Checked piece by piece: "files/../x" is refused for its "..", and "files/" for the empty last
  // part, while "files/a/b.jpg" passes.
  for (const auto& part : fs::path(name)) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return fs::path(name).is_relative();
}

// The text promises that nothing was changed, so use it only for checks that run before the target
// is modified.
Error Refused(const std::string& why) { return Error("the archive was refused, nothing was changed: " + why); }

// Checks the format name and version before the other fields, so an archive in another format is
// reported as such and not as malformed. The first problem found ends the parse.
Result<Manifest> ParseManifest(const std::string& text) {
  boost::json::parse_options options;
  // File names on this platform are plain bytes and need not be valid UTF-8, so a member name that
  // is not must still parse.
  options.allow_invalid_utf8 = true;
  std::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec || !value.is_object()) return std::unexpected(Refused("its manifest is not readable JSON"));
  const auto& object = value.as_object();
  auto text_of = [&](std::string_view key) -> std::string {
    const auto* v = object.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  // Only whole numbers that fit int64_t are accepted. 3.0 parses as a double and yields nothing,
  // as does an integer above INT64_MAX.
  auto int_of = [&](const boost::json::value* v) -> std::optional<int64_t> {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64() && v->as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->as_uint64());
    return std::nullopt;
  };
  if (text_of("format") != kFormat) return std::unexpected(Refused("it is not a Nookery backup"));
  auto format_version = int_of(object.if_contains("format_version"));
  if (!format_version) return std::unexpected(Refused("its manifest has no format version"));
  if (*format_version != kFormatVersion) {
    return std::unexpected(Refused(fmt::format("it is in backup format {}, this build reads format {}",
                                               *format_version, kFormatVersion)));
  }
  Manifest manifest;
  auto schema = int_of(object.if_contains("schema_version"));
  // The upper bound also guarantees that the cast to int below loses nothing.
  if (!schema || *schema < 0 || *schema > 1000000) return std::unexpected(Refused("its manifest has no schema version"));
  manifest.summary.schema_version = static_cast<int>(*schema);
  const auto* tables = object.if_contains("tables");
  if (tables == nullptr || !tables->is_object()) return std::unexpected(Refused("its manifest has no row counts"));
  for (const auto& [key, v] : tables->as_object()) {
    auto rows = int_of(&v);
    std::string name(key);
    if (!SafeTableName(name) || !rows || *rows < 0) {
      return std::unexpected(Refused("its manifest has a malformed row count"));
    }
    manifest.summary.tables.push_back({name, *rows});
  }
  const auto* members = object.if_contains("members");
  if (members == nullptr || !members->is_array()) return std::unexpected(Refused("its manifest lists no members"));
  std::set<std::string> seen;
  static const std::regex sha("[0-9a-f]{64}");
  for (const auto& v : members->as_array()) {
    if (!v.is_object()) return std::unexpected(Refused("its manifest has a malformed member"));
    const auto& m = v.as_object();
    const auto* name = m.if_contains("name");
    const auto* digest = m.if_contains("sha256");
    auto size = int_of(m.if_contains("size"));
    if (name == nullptr || !name->is_string() || digest == nullptr || !digest->is_string() || !size || *size < 0) {
      return std::unexpected(Refused("its manifest has a malformed member"));
    }
    Member member{std::string(name->as_string()), static_cast<uint64_t>(*size), std::string(digest->as_string())};
    // insert reports whether the name is new, so a repeated member is refused here. It would
    // otherwise fail later in Unpack as missing, since the first occurrence has already been
    // crossed off.
    if (!SafeMemberName(member.name) || !std::regex_match(member.sha256, sha) || !seen.insert(member.name).second) {
      return std::unexpected(Refused("its manifest names a member it may not hold"));
    }
    manifest.members.push_back(std::move(member));
  }
  // The dump is the one compulsory member; an archive without any files is valid.
  if (!seen.contains(std::string(kDump))) return std::unexpected(Refused("it holds no database dump"));
  return manifest;
}

// Unpacks into `dir` and checks every member against the manifest.
Result<Manifest> Unpack(const fs::path& archive, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec)) return std::unexpected(Error("no archive at " + archive.string()));
  // The owner and mode options keep what the archive records about owners and permissions from
  // being applied to the unpacked tree.
  if (auto e = RunProcess({{"/usr/bin/tar", "--extract", "--gzip", "--file=" + fs::absolute(archive).string(),
                            "--directory=" + dir.string(), "--no-same-owner", "--no-same-permissions",
                            "--no-overwrite-dir"},
                           {},
                           {}})) {
    return std::unexpected(Refused("it is damaged or truncated (" + e->message() + ")"));
  }
  // Only directories and regular files, and exactly the members the manifest lists.
  std::set<std::string> present;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // symlink_status looks at the entry itself, so a link is refused as not a plain file instead
    // of being judged by what it points to.
    auto status = it->symlink_status(ec);
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return std::unexpected(Refused("it holds an entry that is not a plain file"));
    present.insert(fs::relative(it->path(), dir, ec).string());
  }
  if (ec) return std::unexpected(Error("cannot read the unpacked archive: " + ec.message()));
  if (!present.contains(std::string(kManifest))) return std::unexpected(Refused("it has no manifest"));
  present.erase(std::string(kManifest));
  std::ifstream in(dir / kManifest, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto manifest = ParseManifest(text);
  if (!manifest) return std::unexpected(manifest.error());
  for (const Member& member : manifest->members) {
    // Each listed member is crossed off the set of found files, so whatever remains after the loop
    // was never listed. With files/a and files/b unpacked but only files/a listed, files/b remains
    // and the archive is refused.
    if (!present.erase(member.name)) return std::unexpected(Refused("the member " + member.name + " is missing"));
    auto actual = Hash(dir / member.name, member.name);
    if (!actual) return std::unexpected(actual.error());
    if (actual->size != member.size || actual->sha256 != member.sha256) {
      return std::unexpected(Refused("the member " + member.name + " does not match its checksum"));
    }
    // The dump is checked like any other member but is not counted among the files.
    if (member.name != kDump) {
      ++manifest->summary.files;
      manifest->summary.file_bytes += member.size;
    }
  }
  if (!present.empty()) return std::unexpected(Refused("it holds " + *present.begin() + ", which its manifest does not list"));
  // Only a newer schema is refused; an older one is accepted because Restore applies the
  // migrations afterwards.
  if (manifest->summary.schema_version > migrations::LatestKnown()) {
    return std::unexpected(Refused(fmt::format("its schema version {} is newer than this build knows ({})",
                                               manifest->summary.schema_version, migrations::LatestKnown())));
  }
  return manifest;
}

// Rows in the target's tables (the migration record aside) and files in its files/.
Result<std::pair<int64_t, int64_t>> TargetContents(PGconn* conn, const fs::path& files_dir) {
  auto counted = CountRows(conn);
  if (!counted) return std::unexpected(counted.error());
  int64_t rows = 0;
  for (const auto& t : counted->tables) {
    // The migration record has rows even in an unused database, so counting it would make a
    // freshly migrated target look occupied.
    if (t.table != "schema_migrations") rows += t.rows;
  }
  auto files = RegularFiles(files_dir);
  if (!files) return std::unexpected(files.error());
  // Hidden files (a checkout's .gitkeep) are no uploads.
  int64_t uploads = std::count_if(files->begin(), files->end(),
                                  [](const fs::path& f) { return !f.filename().string().starts_with("."); });
  return std::pair<int64_t, int64_t>{rows, uploads};
}

// Exchanges two directories in one step, so a reader of `files` sees one set or the other.
MaybeError Exchange(const fs::path& a, const fs::path& b) {
  // The exchange needs both paths to exist and to be on the same file system. Calling it a second
  // time with the same paths undoes it.
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return Error("cannot swap " + a.string() + " and " + b.string() + ": " + SystemText(errno));
  }
  return std::nullopt;
}

// The last statement of the restore's transaction: a count that differs rolls everything back.
std::string CountCheck(const Summary& expected) {
  // Builds one anonymous block with a check per table. For a table t1 with 3 rows it raises an
  // exception if count(*) is not 3; the % in the message is filled in by the server with the count
  // it found.
  std::string sql = "DO $check$ DECLARE n bigint; BEGIN\n";
  for (const auto& t : expected.tables) {
    sql += fmt::format(
        "SELECT count(*) INTO n FROM public.\"{0}\"; IF n <> {1} THEN RAISE EXCEPTION 'table {0} holds % rows "
        "after the restore, the archive says {1}', n; END IF;\n",
        t.table, t.rows);
  }
  return sql + "END $check$;";
}

// The dump as psql replays it. pg_dump empties search_path for the whole replay, but a function
// that an index expression calls may name other functions of the schema without qualifying them;
// building that index would then fail. The database holds the one schema, so public stays on
// the path (every name pg_dump writes is qualified anyway).
MaybeError RestoreScript(const fs::path& dump, const fs::path& script) {
  std::ifstream in(dump, std::ios::binary);
  std::ofstream out(script, std::ios::binary);
  constexpr std::string_view kEmptyPath = "SELECT pg_catalog.set_config('search_path', '', false);";
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    // Only the first exact match is changed, because a later identical line could be table data.
    // If the line never occurs, the dump passes through as it is.
    if (!replaced && line == kEmptyPath) {
      line = "SELECT pg_catalog.set_config('search_path', 'public', false);";
      replaced = true;
    }
    out << line << '\n';
  }
  out.flush();
  // A loop that ended at the end of the input has eof set. A dump that could not be opened or read
  // to its end does not, so a shortened script is never passed on.
  if (!in.eof() || !out) return Error("cannot prepare the dump for the restore");
  return std::nullopt;
}

}  // namespace

std::string_view ServiceVersion() { return NOOKERY_SERVICE_VERSION; }

// Prune recognises archives by this exact shape, eight digits, a dash and six digits, so the two
// must change together.
std::string DefaultArchiveName() { return "nookery-" + NowUtc("%Y%m%d-%H%M%S") + ".tar.gz"; }

// Until the final rename nothing appears under the target name, so an error on the way leaves an
// existing archive there untouched.
Result<Summary> Create(const Place& place, const fs::path& output) {
  const interfaces::Env& env = *place.env;
  fs::path target = fs::absolute(output);
  auto work = ScratchDir::Make(target.parent_path(), ".nookery-backup-");
  if (!work) return std::unexpected(work.error());
  chmod(work->path().c_str(), 0700);

  // One snapshot for the counts and the dump: the transaction that exported it stays open
  // until pg_dump is done with it.
  auto conn = Connect(env);
  if (!conn) return std::unexpected(conn.error());
  // REPEATABLE READ makes the counts use the very snapshot that is exported to pg_dump. At the
  // default level each count would see newer commits, and CountCheck could then reject the archive
  // on restore.
  if (auto r = Exec(conn->get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !r) return std::unexpected(r.error());
  auto snapshot = Exec(conn->get(), "SELECT pg_export_snapshot()");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto summary = CountRows(conn->get());
  if (!summary) return std::unexpected(summary.error());
  // This build would refuse to read back such an archive, so it does not write one.
  if (summary->schema_version > migrations::LatestKnown()) {
    return std::unexpected(Error(fmt::format("the database's schema version {} is newer than this build knows ({})",
                                             summary->schema_version, migrations::LatestKnown())));
  }
  std::vector<std::string> dump = {Tool("pg_dump"), "--format=plain", "--no-owner", "--no-privileges", "--no-comments",
                                   "--snapshot=" + std::string(PQgetvalue(snapshot->get(), 0, 0)),
                                   "--file=" + (work->path() / kDump).string()};
  for (auto& arg : PgTarget(env)) dump.push_back(arg);
  if (auto e = RunProcess({dump, PgEnv(env), {}})) return std::unexpected(*e);
  Exec(conn->get(), "COMMIT");
  conn->reset();

  std::vector<Member> members;
  auto dumped = Hash(work->path() / kDump, std::string(kDump));
  if (!dumped) return std::unexpected(dumped.error());
  members.push_back(*dumped);

  // The files after the dump: every image row of the snapshot has its file by now.
  const fs::path files_root = place.web_dir / kFilesDir;
  auto files = RegularFiles(files_root);
  if (!files) return std::unexpected(files.error());
  // Needed even when there are no files, because tar is given this directory by name and fails if
  // it does not exist.
  fs::create_directories(work->path() / kFilesDir);
  for (const fs::path& relative : *files) {
    fs::path copy = work->path() / kFilesDir / relative;
    if (auto e = LinkOrCopy(files_root / relative, copy)) {
      // Removed by the service since it was listed: it belongs to no row of the snapshot any more.
      std::error_code ec;
      if (!fs::exists(files_root / relative, ec)) continue;
      return std::unexpected(*e);
    }
    // Hashes the linked or copied entry, which is what tar will pack and which is still there if
    // the service has deleted the original meanwhile.
    auto member = Hash(copy, (fs::path(kFilesDir) / relative).string());
    if (!member) return std::unexpected(member.error());
    summary->files += 1;
    summary->file_bytes += member->size;
    members.push_back(*member);
  }
  {
    std::ofstream out(work->path() / kManifest, std::ios::binary);
    out << ManifestText(*summary, members);
    if (!out) return std::unexpected(Error("cannot write the manifest"));
  }

  // The archive is created inside the directory being packed, but tar is given only the three
  // names to include, so it does not pack itself.
  fs::path archive = work->path() / "archive.tar.gz";
  if (auto e = RunProcess({{"/usr/bin/tar", "--create", "--gzip", "--file=" + archive.string(),
                            "--directory=" + work->path().string(), "--format=gnu", "--owner=0", "--group=0",
                            "--numeric-owner", "--sort=name", std::string(kManifest), std::string(kDump),
                            std::string(kFilesDir)},
                           {},
                           {}})) {
    return std::unexpected(*e);
  }
  // The archive contains the whole database, so it is closed to other accounts before it gets its
  // final name; the rename keeps the mode.
  if (chmod(archive.c_str(), 0600) != 0) return std::unexpected(Error("chmod: " + SystemText(errno)));
  // Flushed before the rename, so that a crash is less likely to leave the final name pointing at
  // unwritten data. Failing to open the file here does not stop the backup.
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // Replaces any file already at the target. The scratch directory is its sibling, which keeps
  // this a rename within one file system.
  if (::rename(archive.c_str(), target.c_str()) != 0) {
    return std::unexpected(Error("cannot write " + target.string() + ": " + SystemText(errno)));
  }
  summary->path = target;
  return *summary;
}

// Needs no database, but work_parent must have room for the whole unpacked archive. It checks
// names, sizes and checksums and does not replay the dump.
Result<Summary> Verify(const fs::path& archive, const fs::path& work_parent) {
  auto work = ScratchDir::Make(work_parent, ".nookery-verify-");
  if (!work) return std::unexpected(work.error());
  auto manifest = Unpack(archive, work->path());
  if (!manifest) return std::unexpected(manifest.error());
  manifest->summary.path = fs::absolute(archive);
  return manifest->summary;
}

// The order matters: the archive is checked in full, then the target is inspected, and only after
// that are files staged and anything replaced. The summary returned describes the database after
// the upgrade.
Result<Summary> Restore(const Place& place, const fs::path& archive, const RestoreOptions& options) {
  const interfaces::Env& env = *place.env;
  auto work = ScratchDir::Make(options.work_parent, ".nookery-restore-");
  if (!work) return std::unexpected(work.error());
  chmod(work->path().c_str(), 0700);
  auto manifest = Unpack(archive, work->path());
  if (!manifest) return std::unexpected(manifest.error());

  // Where files/ is a link to shared storage, the swap happens there.
  std::error_code ec;
  const fs::path files_dir = fs::weakly_canonical(fs::absolute(place.web_dir / kFilesDir), ec);
  auto conn = Connect(env);
  if (!conn) return std::unexpected(conn.error());
  auto contents = TargetContents(conn->get(), files_dir);
  if (!contents) return std::unexpected(contents.error());
  conn->reset();
  // Either rows or files are enough to stop here, before anything has been staged or swapped.
  if ((contents->first > 0 || contents->second > 0) && !options.replace) {
    return std::unexpected(Error(fmt::format(
        "the target already holds data ({} rows in the database, {} files in {}); nothing was changed. Give "
        "--replace to replace it with the archive",
        contents->first, contents->second, files_dir.string())));
  }

  // The archive's files, staged beside files/ so that the swap is a rename on one file system.
  fs::create_directories(files_dir, ec);
  auto staged = ScratchDir::Make(files_dir.parent_path(), ".files-restore-");
  if (!staged) return std::unexpected(staged.error());
  // mkdtemp made this directory with mode 0700, and it is about to become files/ itself. Without
  // the wider mode other accounts could no longer read it.
  chmod(staged->path().c_str(), 0755);
  for (const Member& member : manifest->members) {
    if (member.name == kDump) continue;
    // Strips the archive's leading directory: "files/ab/c.jpg" is staged as "ab/c.jpg".
    fs::path relative = fs::path(member.name).lexically_relative(kFilesDir);
    fs::path to = staged->path() / relative;
    fs::create_directories(to.parent_path(), ec);
    // work_parent may be on another file system, where a rename fails; the copy below covers that
    // case.
    fs::rename(work->path() / member.name, to, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(work->path() / member.name, to, ec);
      if (ec) return std::unexpected(Error("cannot stage " + member.name + ": " + ec.message()));
    }
    chmod(to.c_str(), 0644);
  }
  if (auto e = Exchange(staged->path(), files_dir)) return std::unexpected(*e);

  fs::path script = work->path() / "restore.sql";
  if (auto e = RestoreScript(work->path() / kDump, script)) return std::unexpected(*e);

  // One transaction: the old schema goes, the dump comes back, the counts are checked; any
  // failure rolls all of it back and the old files are swapped back in.
  std::vector<std::string> psql = {
      Tool("psql"), "--no-psqlrc", "--quiet", "--single-transaction", "--set=ON_ERROR_STOP=1", "--set=VERBOSITY=terse",
      "--command=SET client_min_messages = warning; DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public;",
      "--file=" + script.string(), "--command=" + CountCheck(manifest->summary)};
  for (auto& arg : PgTarget(env)) psql.push_back(arg);
  if (auto e = RunProcess({psql, PgEnv(env), {}})) {
    // The staging directory holds the previous files at this point, and this exchange puts them
    // back. If it fails, Keep stops the destructor from deleting them, and the error says where
    // they are.
    if (auto back = Exchange(staged->path(), files_dir)) {
      staged->Keep();
      return std::unexpected(Error("the database restore failed (" + e->message() +
                                   ") and the previous files could not be put back: " + back->message() +
                                   "; they are in " + staged->path().string()));
    }
    return std::unexpected(Error("the restore failed, nothing was changed: " + e->message()));
  }

  // An archive of an older schema is brought up to this build's.
  auto migrated = migrations::Apply(db::BuildConnectionString(env) + " connect_timeout=10");
  // psql has already committed, so from here on errors say "restored, but" and nothing is rolled
  // back.
  if (!migrated) return std::unexpected(Error("restored, but the schema upgrade failed: " + migrated.error().message()));

  auto after = Connect(env);
  if (!after) return std::unexpected(after.error());
  auto counted = CountRows(after->get());
  if (!counted) return std::unexpected(counted.error());
  // Checks only the tables the archive lists, since the migrations may have added others. The
  // migration record is skipped because upgrading adds rows to it.
  for (const auto& t : manifest->summary.tables) {
    auto it = std::find_if(counted->tables.begin(), counted->tables.end(), [&](const TableCount& c) { return c.table == t.table; });
    if (t.table != "schema_migrations" && (it == counted->tables.end() || it->rows != t.rows)) {
      return std::unexpected(Error("restored, but table " + t.table + " does not hold the archive's row count"));
    }
  }
  // The file totals are taken from the checked manifest and not counted again on disk.
  counted->files = manifest->summary.files;
  counted->file_bytes = manifest->summary.file_bytes;
  counted->path = fs::absolute(archive);
  return *counted;
}

std::vector<std::string> Prune(const fs::path& dir, int64_t keep) {
  std::vector<std::string> removed;
  // Zero or a negative number means no pruning, not that every archive should go.
  if (keep <= 0) return removed;
  static const std::regex pattern(R"(nookery-\d{8}-\d{6}\.tar\.gz)");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // Only names in the shape of DefaultArchiveName are considered, so an archive saved under
    // another name is never deleted.
    if (entry.is_regular_file(ec) && std::regex_match(name, pattern)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The timestamps have a fixed width, so sorting by name puts the oldest first. With 5 names and
  // keep 2, indexes 0 to 2 are removed. Adding keep to i avoids the unsigned wrap that size minus
  // keep would give when there are fewer names than keep.
  for (size_t i = 0; i + static_cast<size_t>(keep) < names.size(); ++i) {
    // A file that could not be deleted is left out of the returned list.
    if (fs::remove(dir / names[i], ec)) removed.push_back(names[i]);
  }
  return removed;
}

// Names are padded to 20 characters and numbers right-aligned to 8; longer ones are printed in
// full and push the line out of column.
std::string Describe(const Summary& summary) {
  std::string out = fmt::format("  schema version {}\n", summary.schema_version);
  for (const auto& t : summary.tables) out += fmt::format("  {:<20} {:>8} rows\n", t.table, t.rows);
  out += fmt::format("  {:<20} {:>8} files ({} bytes)\n", "files/", summary.files, summary.file_bytes);
  return out;
}

}  // namespace nookery::services::backup

/*
 * Writes, checks, restores and thins out backup archives. A backup opens one repeatable-read
 * transaction, copies the tables out of it, lets pg_dump read the same snapshot, then links in the
 * uploads, and packs it all behind a manifest that lists each member with its size and hash. A
 * restore unpacks into a scratch directory, turns either archive format into one load plan, swaps
 * files/ and then loads the database, undoing the swap if the load fails. Work in progress lives
 * in ScratchDir objects, whose destructors clean up on an early return, so their lifetimes matter
 * as much as the order of the steps.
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

#include "internal/services/backup/archive.hpp"
#include "internal/services/backup/dump_reader.hpp"
#include "internal/services/backup/load.hpp"
#include "internal/services/backup/pg.hpp"
#include "internal/services/backup/process.hpp"
#include "internal/services/backup/tar_gz.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/migrations/migrations.hpp"

#ifndef NOOKERY_SERVICE_VERSION
// Fallback for a build that does not define the macro; the text ends up in each manifest as
// service_version.
#define NOOKERY_SERVICE_VERSION "unknown"
#endif

namespace nookery::services::backup {

namespace fs = std::filesystem;

namespace {


// Takes the number instead of reading errno itself, so that a caller can save errno before a
// cleanup call overwrites it.
std::string SystemText(int error_number) { return std::strerror(error_number); }

// ---- small helpers ----------------------------------------------------------------------------

// A fresh directory (mode 0700) inside `parent`, removed when this goes out of scope.
class ScratchDir {
 public:
  // mkdtemp replaces the six X's inside `pattern` itself, so after the call the string holds the
  // real path. A failure to create `parent` is not looked at separately: mkdtemp then fails as
  // well and its errno is reported.
  static Result<ScratchDir> Make(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(Error("cannot make a scratch directory in " + parent.string() + ": " + SystemText(errno)));
    }
    return ScratchDir(pattern);
  }
  // The source is cleared explicitly because a moved-from path need not be empty, and two objects
  // with the same path would remove the directory twice, the first time under its new owner.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  // An empty path means the directory was moved to another object or kept with Keep(). Errors of
  // the removal are dropped, since a destructor has nobody to report them to.
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Leaves the directory in place.
  void Keep() { path_.clear(); }

 private:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// SHA-256 and size of a file.
Result<ArchiveMember> Hash(const fs::path& path, std::string name) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so the hash is
  // not taken from a file elsewhere.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(Error("cannot read " + path.string() + ": " + SystemText(errno)));
  Sha256 hash;
  ArchiveMember member;
  member.name = std::move(name);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read is no error; the same block is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it before the message is built.
      int e = errno;
      ::close(fd);
      return std::unexpected(Error("cannot read " + path.string() + ": " + SystemText(e)));
    }
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    member.size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  member.sha256 = hash.Hex();
  return member;
}

// The project's PostgreSQL major version: its pg_dump reads what the server keeps.
constexpr std::string_view kPgDump = "/usr/lib/postgresql/15/bin/pg_dump";

// pg_dump's plain dump of the snapshot `snapshot`, for replaying by hand; the password travels in
// the child's environment, never on its command line.
MaybeError PlainDump(const interfaces::Env& env, const std::string& snapshot, const fs::path& file) {
  // --snapshot makes pg_dump read the state exported by Create's transaction, so the SQL text
  // shows the same rows as the COPY files. The exported name works only while that transaction is
  // still open.
  std::vector<std::string> argv = {std::string(kPgDump), "--format=plain", "--no-owner", "--no-privileges",
                                   "--no-comments", "--snapshot=" + snapshot, "--file=" + file.string(),
                                   "--host=" + env.GetDBHost(), "--port=" + env.GetDBPort(),
                                   "--username=" + env.GetDBUser(), "--dbname=" + env.GetDBName()};
  // PGTZ=UTC has the session write times with a zone in UTC, whatever zone the machine or server
  // is set to.
  return RunProcess({argv,
                     {"PGPASSWORD=" + env.GetDBPassword(), "PGCONNECT_TIMEOUT=10", "PGTZ=UTC", "PGOPTIONS=",
                      "PGSSLMODE=disable"},
                     {}});
}

// ---- the database side ------------------------------------------------------------------------

using pg::Conn;
using pg::IgnoreNotice;
using pg::Trim;
using PgResult = pg::Result;


// PQconnectdb returns an object even when the connection fails, and the reason is read from it; a
// null pointer means there was no memory for the object. The ten-second limit keeps an unreachable
// server from holding up the command.
Result<Conn> Connect(const interfaces::Env& env) {
  Conn conn(PQconnectdb((db::BuildConnectionString(env) + " connect_timeout=10").c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return std::unexpected(Error(Trim(conn ? PQerrorMessage(conn.get()) : "out of memory")));
  }
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  return conn;
}

// Accepts a finished command or a set of rows and turns every other status into an error. A COPY
// answers with a status of its own, which is why CopyOut calls PQexec directly. Without a result
// object the message comes from the connection.
Result<PgResult> Exec(PGconn* conn, const std::string& sql) {
  PgResult r(PQexec(conn, sql.c_str()));
  auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(Error(Trim(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn))));
  }
  return r;
}

// If escaping fails the result is an empty quoted name, which PostgreSQL rejects, so the statement
// built from it fails instead of reaching some other table.
std::string QuoteIdent(PGconn* conn, const std::string& name) {
  char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
  std::string out = quoted == nullptr ? "\"\"" : quoted;
  PQfreemem(quoted);
  return out;
}

// Row counts of every table of the public schema and the schema version, as `conn` sees them.
Result<Summary> CountRows(PGconn* conn) {
  // The count is exact, one count(*) per table. Inside Create's transaction it belongs to the
  // snapshot; on a plain connection each table is counted at its own moment.
  Summary summary;
  auto tables = Exec(conn, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename");
  if (!tables) return std::unexpected(tables.error());
  bool recorded = false;
  // Counts how many of the first version's tables exist, for a database that has no
  // schema_migrations table to ask.
  size_t first_version = 0;
  for (int i = 0; i < PQntuples(tables->get()); ++i) {
    std::string table = PQgetvalue(tables->get(), i, 0);
    auto count = Exec(conn, "SELECT count(*) FROM public." + QuoteIdent(conn, table));
    if (!count) return std::unexpected(count.error());
    summary.tables.push_back({table, std::stoll(PQgetvalue(count->get(), 0, 0))});
    if (table == "schema_migrations") recorded = true;
    for (auto t : migrations::FirstVersionTables()) first_version += t == table;
  }
  if (recorded) {
    // coalesce turns the null that max gives for an empty table into 0, so a migration record
    // without entries reads as version 0.
    auto version = Exec(conn, "SELECT coalesce(max(version), 0) FROM public.schema_migrations");
    if (!version) return std::unexpected(version.error());
    summary.schema_version = std::atoi(PQgetvalue(version->get(), 0, 0));
  } else {
    // Without a migration record the tables themselves decide: if every name in FirstVersionTables
    // was found the version is 1, and if even one is absent it is 0.
    summary.schema_version = first_version == migrations::FirstVersionTables().size() ? 1 : 0;
  }
  return summary;
}

// ---- the files side ---------------------------------------------------------------------------

// Regular files below `root`, as paths relative to it, sorted; other kinds of entry are left out.
Result<std::vector<fs::path>> RegularFiles(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A root that does not exist is an empty list and no error, so an instance without uploads can
  // still be backed up or restored into.
  if (!fs::exists(root, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so a link to a regular file would pass it; the is_symlink
    // test is what keeps links out.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(fs::relative(it->path(), root, ec));
  }
  if (ec) return std::unexpected(Error("cannot list " + root.string() + ": " + ec.message()));
  // Directory order is unspecified. Sorting gives the manifest and the archive a stable member
  // order.
  std::sort(found.begin(), found.end());
  return found;
}

// A hard link where the file system allows it (cheap, and the content stays even if the
// service removes the file meanwhile), else a copy.
MaybeError LinkOrCopy(const fs::path& from, const fs::path& to) {
  // An error in making the parent directory shows up again in the link and the copy, and the
  // copy's error is the one returned. Hard links cannot cross file systems, which is the usual
  // reason for reaching the copy.
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_hard_link(from, to, ec);
  if (!ec) return std::nullopt;
  ec.clear();
  fs::copy_file(from, to, ec);
  if (ec) return Error("cannot copy " + from.string() + ": " + ec.message());
  return std::nullopt;
}

// `format` must produce fewer than 64 characters, the terminating zero included in the buffer; the
// longest used here, the manifest's timestamp, gives 20.
std::string NowUtc(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}


// A table's rows in COPY's text form into `path`, hashed and counted as they come.
Result<std::pair<ArchiveMember, int64_t>> CopyOut(PGconn* conn, const std::string& table,
                                                  const std::vector<std::string>& columns, const fs::path& path,
                                                  std::string name) {
  // The columns are named one by one, so the fields of each row stand in the order the manifest
  // records and do not depend on the table's own column order.
  std::string list;
  for (const auto& c : columns) list += (list.empty() ? "" : ", ") + QuoteIdent(conn, c);
  PgResult start(PQexec(conn, ("COPY public." + QuoteIdent(conn, table) + " (" + list + ") TO STDOUT").c_str()));
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_OUT) {
    return std::unexpected(Error(Trim(start ? PQresultErrorMessage(start.get()) : PQerrorMessage(conn))));
  }
  std::ofstream out(path, std::ios::binary);
  Sha256 hash;
  ArchiveMember member;
  member.name = std::move(name);
  int64_t rows = 0;
  for (;;) {
    // Each call hands over one whole row with its newline, so counting calls counts rows. The
    // buffer belongs to libpq until PQfreemem. A negative length means either the end or a
    // failure, and the results read below tell which.
    char* row = nullptr;
    int n = PQgetCopyData(conn, &row, 0);
    if (n < 0) break;
    out.write(row, n);
    hash.Update(row, static_cast<size_t>(n));
    member.size += static_cast<uint64_t>(n);
    ++rows;
    PQfreemem(row);
  }
  std::string error;
  // The results must be read until there are none left, or the connection refuses the next
  // command. The first error is kept, as later ones tend to follow from it.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) error = Trim(PQresultErrorMessage(r));
    PQclear(r);
  }
  // Flushing before the stream is tested brings out a full disk that buffered writes would hide
  // until the file is closed.
  out.flush();
  if (!error.empty()) return std::unexpected(Error(error));
  if (!out) return std::unexpected(Error("cannot write " + path.string()));
  member.sha256 = hash.Hex();
  return std::pair{member, rows};
}

// Every table's rows and every sequence of the public schema, as one snapshot (the caller's
// repeatable-read transaction) sees them.
MaybeError CopyTables(PGconn* conn, const fs::path& dir, Manifest& manifest) {
  fs::create_directories(dir / kDataDir);
  for (auto& [table, rows] : manifest.tables) {
    // The table name goes into a quoted SQL literal, which relies on Create having passed it
    // through PlainName. Positive attnum leaves out system columns; dropped columns are skipped,
    // and so are generated ones, which COPY does not take because the server computes them.
    auto columns = Exec(conn,
                        "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass('public.' || quote_ident('" +
                            table + "')) AND attnum > 0 AND NOT attisdropped AND attgenerated = '' ORDER BY attnum");
    if (!columns) return columns.error();
    std::vector<std::string>& names = manifest.columns[table];
    for (int i = 0; i < PQntuples(columns->get()); ++i) names.emplace_back(PQgetvalue(columns->get(), i, 0));
    for (const auto& n : names) {
      if (!PlainName(n)) return Error("table " + table + " has a column of a name no backup takes: " + n);
    }
    const std::string name = std::string(kDataDir) + "/" + table + ".copy";
    auto copied = CopyOut(conn, table, names, dir / name, name);
    if (!copied) return copied.error();
    // `rows` refers into manifest.tables, so this replaces the earlier count with the number of
    // rows actually written to the file.
    rows = copied->second;
    manifest.members.push_back(copied->first);
  }
  auto sequences = Exec(conn, "SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace AND relkind = 'S' ORDER BY 1");
  if (!sequences) return sequences.error();
  for (int i = 0; i < PQntuples(sequences->get()); ++i) {
    std::string sequence = PQgetvalue(sequences->get(), i, 0);
    if (!PlainName(sequence)) continue;
    // Both values are needed to continue a sequence. With a step of 1, last_value 5 and is_called
    // true give 6 next, while 5 and false give 5 itself.
    auto value = Exec(conn, "SELECT last_value, is_called FROM public." + QuoteIdent(conn, sequence));
    if (!value) return value.error();
    manifest.sequences[sequence] =
        SequenceValue{std::stoll(PQgetvalue(value->get(), 0, 0)), std::string_view(PQgetvalue(value->get(), 0, 1)) == "t"};
  }
  return std::nullopt;
}

// Rows in the target's tables (the migration record aside) and files in its files/.
Result<std::pair<int64_t, int64_t>> TargetContents(PGconn* conn, const fs::path& files_dir) {
  // This decides whether Restore needs the replace option. The migration record is left out so
  // that a database that has been migrated but never used still counts as empty.
  auto counted = CountRows(conn);
  if (!counted) return std::unexpected(counted.error());
  int64_t rows = 0;
  for (const auto& t : counted->tables) {
    if (t.table != "schema_migrations") rows += t.rows;
  }
  auto files = RegularFiles(files_dir);
  if (!files) return std::unexpected(files.error());
  // Hidden files (a checkout's .gitkeep) are no uploads.
  int64_t uploads = std::count_if(files->begin(), files->end(),
                                  [](const fs::path& f) { return !f.filename().string().starts_with("."); });
  return std::pair<int64_t, int64_t>{rows, uploads};
}


// An older archive's database.sql, read for its data only: one TABLE.copy per table in `data_dir`.
Result<DumpData> SplitDump(const fs::path& dump, const fs::path& data_dir) {
  fs::create_directories(data_dir);
  std::ifstream in(dump, std::ios::binary);
  if (!in) return std::unexpected(Error("cannot read " + dump.string()));
  std::ofstream out;
  std::string out_table;
  // ReadDump calls this once with `start` set for each table, with an empty line, and then once
  // per row. The start call opens TABLE.copy even if no row follows, so an empty table gets an
  // empty file.
  auto sink = [&](const std::string& table, std::string_view line, bool start) -> MaybeError {
    if (start) {
      if (out.is_open()) out.close();
      out.open(data_dir / (table + ".copy"), std::ios::binary | std::ios::trunc);
      out_table = table;
      if (!out) return Error("cannot write the data of table " + table);
      return std::nullopt;
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // The reader strips the newline from each row and it is put back here; the rest of the line,
    // COPY's escapes included, passes through unchanged.
    out.put('\n');
    if (!out) return Error("cannot write the data of table " + out_table);
    return std::nullopt;
  };
  auto data = ReadDump(in, sink);
  if (out.is_open()) out.close();
  return data;
}

// The uploads of the archive take the place of those in files/, which stays the same directory
// (whatever watches or holds it keeps seeing the right files). What was there waits aside
// until the database is in, and comes back if it cannot be.
class FilesSwap {
 public:
  // Stages the archive's files first, then moves the old entries out, then moves the staged ones
  // in. Slow copying and most failures thus fall before files/ is touched, and the time in which
  // it is incomplete is a few renames long.
  static Result<FilesSwap> Start(const fs::path& files_dir, const fs::path& unpacked_files) {
    std::error_code ec;
    fs::create_directories(files_dir, ec);
    // Both scratch directories are made beside files_dir and not in the restore's work directory,
    // because a rename works only within one file system.
    auto staged = ScratchDir::Make(files_dir.parent_path(), ".files-restore-");
    if (!staged) return std::unexpected(staged.error());
    auto aside = ScratchDir::Make(files_dir.parent_path(), ".files-replaced-");
    if (!aside) return std::unexpected(aside.error());
    FilesSwap swap(files_dir, std::move(*staged), std::move(*aside));
    // The archive's files beside files/, so that each move below is a rename on one file system.
    if (fs::exists(unpacked_files, ec)) {
      for (auto it = fs::recursive_directory_iterator(unpacked_files, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        // Directories are not staged for themselves but made as parents of files, so an empty
        // directory does not reach files/.
        if (!it->is_regular_file(ec)) continue;
        fs::path relative = fs::relative(it->path(), unpacked_files, ec);
        fs::path to = swap.staged_.path() / relative;
        // The directory that directly holds the file is set to 0755 and the file to 0644
        // afterwards, so that modes left by unpacking or by the umask do not follow them into
        // files/.
        fs::create_directories(to.parent_path(), ec);
        ::chmod(to.parent_path().c_str(), 0755);
        // The unpacked files may lie on another file system, where the rename fails; the copy
        // covers that case, and its own failure ends the staging with files/ still untouched.
        fs::rename(it->path(), to, ec);
        if (ec) {
          ec.clear();
          fs::copy_file(it->path(), to, ec);
          if (ec) return std::unexpected(Error("cannot stage " + relative.string() + ": " + ec.message()));
        }
        ::chmod(to.c_str(), 0644);
      }
      if (ec) return std::unexpected(Error("cannot stage the archive's files: " + ec.message()));
    }
    if (auto e = MoveEntries(files_dir, swap.aside_.path())) return std::unexpected(*e);
    swap.moved_aside_ = true;
    // If the new entries do not all go in, the old ones come back at once. Should that fail too,
    // its message is the one returned, because it says where the previous files are.
    if (auto e = MoveEntries(swap.staged_.path(), files_dir)) {
      if (auto back = swap.Undo()) return std::unexpected(*back);
      return std::unexpected(*e);
    }
    return swap;
  }

  // Puts back what was in files/; on failure says where it is and keeps it there.
  MaybeError Undo() {
    // Empties files/ into staged_ before bringing the old entries back, since a new entry of the
    // same name would be in their way. Does nothing if the old entries are not aside, or are
    // already back.
    if (!moved_aside_) return std::nullopt;
    auto back = MoveEntries(files_dir_, staged_.path());
    if (!back) back = MoveEntries(aside_.path(), files_dir_);
    if (back) {
      // Without this the destructor of aside_ would delete the only copy of the previous files.
      aside_.Keep();
      return Error("the previous files could not be put back: " + back->message() + "; they are in " +
                   aside_.path().string());
    }
    moved_aside_ = false;
    return std::nullopt;
  }

 private:
  FilesSwap(fs::path files_dir, ScratchDir staged, ScratchDir aside)
      : files_dir_(std::move(files_dir)), staged_(std::move(staged)), aside_(std::move(aside)) {}

  // Renames the top-level entries, hidden ones included; a subdirectory moves whole with what it
  // holds. Both directories must be on one file system. It stops at the first failure and leaves
  // the entries already moved where they are.
  static MaybeError MoveEntries(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    std::vector<fs::path> names;
    // The names are collected before the first rename, because an iterator need not cope with a
    // directory that changes under it.
    for (const auto& entry : fs::directory_iterator(from, ec)) names.push_back(entry.path().filename());
    if (ec) return Error("cannot list " + from.string() + ": " + ec.message());
    for (const auto& name : names) {
      fs::rename(from / name, to / name, ec);
      if (ec) return Error("cannot move " + (from / name).string() + ": " + ec.message());
    }
    return std::nullopt;
  }

  // Once the swap goes out of scope both scratch directories are removed, aside_ with the previous
  // files in it. Undo must therefore be called while the object is alive.
  fs::path files_dir_;
  ScratchDir staged_;
  ScratchDir aside_;
  // True from the moment the old entries are aside until Undo has put them back.
  bool moved_aside_ = false;
};

std::vector<TableCount> TableCounts(const Manifest& manifest) {
  std::vector<TableCount> out;
  for (const auto& [table, rows] : manifest.tables) out.push_back({table, rows});
  return out;
}

// Built from the manifest alone. Members under kFilesDir count as files, so the data files and the
// SQL dump do not. signed_by_instance stays false for the caller to set.
Summary SummaryOf(const Manifest& manifest, const fs::path& archive) {
  Summary summary;
  summary.path = fs::absolute(archive);
  summary.schema_version = manifest.schema_version;
  summary.tables = TableCounts(manifest);
  for (const auto& m : manifest.members) {
    if (m.name.starts_with(std::string(kFilesDir) + "/")) {
      summary.files += 1;
      summary.file_bytes += m.size;
    }
  }
  return summary;
}

}  // namespace

std::string_view ServiceVersion() { return NOOKERY_SERVICE_VERSION; }

// The fields have fixed widths from year to second, so sorting by name sorts by time. Prune
// depends on that and on this exact shape; a change here needs the same change in its pattern.
std::string DefaultArchiveName() { return "nookery-" + NowUtc("%Y%m%d-%H%M%S") + ".tar.gz"; }

Result<Summary> Create(const Place& place, const fs::path& output) {
  const interfaces::Env& env = *place.env;
  fs::path target = fs::absolute(output);
  // The scratch directory is made beside the target so that the rename at the end stays on one
  // file system and puts the finished archive in place in one step.
  auto work = ScratchDir::Make(target.parent_path(), ".nookery-backup-");
  if (!work) return std::unexpected(work.error());
  chmod(work->path().c_str(), 0700);

  // One snapshot for the rows of every table.
  auto conn = Connect(env);
  if (!conn) return std::unexpected(conn.error());
  // At this isolation level the first query fixes what the transaction sees. The counts, the COPYs
  // and the sequence list below all describe that moment, while the service may go on writing.
  if (auto r = Exec(conn->get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !r) return std::unexpected(r.error());
  // The name lets pg_dump join this snapshot. It is valid until the transaction ends, so the
  // COMMIT has to come after PlainDump.
  auto snapshot = Exec(conn->get(), "SELECT pg_export_snapshot()");
  if (!snapshot) return std::unexpected(snapshot.error());
  auto summary = CountRows(conn->get());
  if (!summary) return std::unexpected(summary.error());
  // Migrations this build does not know could not be built again by its restore, so such a backup
  // is refused at the start.
  if (summary->schema_version > migrations::LatestKnown()) {
    return std::unexpected(Error(fmt::format("the database's schema version {} is newer than this build knows ({})",
                                             summary->schema_version, migrations::LatestKnown())));
  }
  Manifest manifest;
  // In format 2 the manifest carries the columns and sequences and each table has its own data
  // file. Restore still takes format 1, where these are read out of database.sql.
  manifest.format_version = 2;
  manifest.schema_version = summary->schema_version;
  manifest.service_version = std::string(ServiceVersion());
  manifest.created_at = NowUtc("%Y-%m-%dT%H:%M:%SZ");
  for (const auto& t : summary->tables) {
    // The name becomes part of a file name and of SQL text in CopyTables, so it is checked before
    // either use.
    if (!PlainName(t.table)) return std::unexpected(Error("the database holds a table of a name no backup takes: " + t.table));
    manifest.tables.emplace_back(t.table, t.rows);
  }
  if (auto e = CopyTables(conn->get(), work->path(), manifest)) return std::unexpected(*e);
  // The same snapshot once more as SQL, for an operator who replays it with psql; a restore
  // never reads it.
  if (auto e = PlainDump(env, PQgetvalue(snapshot->get(), 0, 0), work->path() / kDumpName)) return std::unexpected(*e);
  auto dumped = Hash(work->path() / kDumpName, std::string(kDumpName));
  if (!dumped) return std::unexpected(dumped.error());
  manifest.members.push_back(*dumped);
  // The transaction only read, so its result is not looked at; ending it releases the snapshot,
  // which would otherwise hold back vacuum while the files are packed.
  Exec(conn->get(), "COMMIT");
  conn->reset();
  // CopyTables has set the row counts in the manifest, and the summary takes them over so that
  // both say the same.
  summary->tables = TableCounts(manifest);

  // The files after the rows: every image row of the snapshot has its file by now. Each is linked
  // (or copied) into the scratch directory first, so that one the service removes meanwhile is
  // still read whole; nothing here minds another backup linking the same files.
  const fs::path files_root = place.web_dir / kFilesDir;
  auto files = RegularFiles(files_root);
  if (!files) return std::unexpected(files.error());
  fs::create_directories(work->path() / kFilesDir);
  for (const fs::path& relative : *files) {
    const std::string name = (fs::path(kFilesDir) / relative).string();
    fs::path copy = work->path() / name;
    if (auto e = LinkOrCopy(files_root / relative, copy)) {
      // Removed by the service since it was listed: it belongs to no row of the snapshot any more.
      std::error_code ec;
      if (!fs::exists(files_root / relative, ec)) continue;
      return std::unexpected(*e);
    }
    // The hash is taken from the linked or copied file, the same one AddFile packs later, and not
    // from the original, which may be gone by now.
    auto member = Hash(copy, name);
    if (!member) return std::unexpected(member.error());
    summary->files += 1;
    summary->file_bytes += member->size;
    manifest.members.push_back(*member);
  }
  const std::string manifest_text = ManifestText(manifest);
  // Reading the manifest back through the parser means that content it refuses ends the backup
  // here, instead of being found when the archive is needed.
  auto parsed = ParseManifest(manifest_text);
  if (!parsed) return std::unexpected(Error("the archive would not be readable: " + parsed.error().message()));

  fs::path archive = work->path() / "archive.tar.gz";
  auto writer = TarGzWriter::Create(archive);
  if (!writer) return std::unexpected(writer.error());
  // The manifest has to be the first member, since Unpack checks it before writing any other. The
  // signature is made over the same string that is packed, so the text must not be built a second
  // time in between.
  if (auto e = (*writer)->AddBytes(kManifestName, manifest_text)) return std::unexpected(*e);
  const std::string& key = env.GetBackupKey();
  if (!key.empty()) {
    if (auto e = (*writer)->AddBytes(kSignatureName, Sign(manifest_text, key))) return std::unexpected(*e);
  }
  for (const ArchiveMember& m : manifest.members) {
    if (auto e = (*writer)->AddFile(m.name, work->path() / m.name, m.size)) return std::unexpected(*e);
  }
  if (auto e = (*writer)->Finish()) return std::unexpected(*e);
  // The rename also replaces an archive already at `target`. Before it nothing stands under that
  // name, and afterwards the scratch directory no longer holds the archive, so its removal does no
  // harm.
  if (::rename(archive.c_str(), target.c_str()) != 0) {
    return std::unexpected(Error("cannot write " + target.string() + ": " + SystemText(errno)));
  }
  summary->path = target;
  summary->signed_by_instance = !key.empty();
  return *summary;
}

Result<Summary> Verify(const fs::path& archive, const fs::path& work_parent, std::string_view key) {
  auto work = ScratchDir::Make(work_parent, ".nookery-verify-");
  if (!work) return std::unexpected(work.error());
  // With judge_signature off a missing or wrong signature is reported and not refused. With an
  // empty key no archive counts as signed by this instance.
  UnpackPolicy policy;
  policy.key = key;
  policy.judge_signature = false;
  auto unpacked = Unpack(archive, work->path(), policy);
  if (!unpacked) return std::unexpected(unpacked.error());
  Summary summary = SummaryOf(unpacked->manifest, archive);
  summary.signed_by_instance = unpacked->signature == Signature::kValid;
  return summary;
}

// Up to the swap nothing of the target is changed: unpacking, reading an old dump and looking at
// the target all come first, and each can end the restore.
Result<Summary> Restore(const Place& place, const fs::path& archive, const RestoreOptions& options) {
  const interfaces::Env& env = *place.env;
  auto work = ScratchDir::Make(options.work_parent, ".nookery-restore-");
  if (!work) return std::unexpected(work.error());
  chmod(work->path().c_str(), 0700);
  UnpackPolicy policy;
  policy.key = env.GetBackupKey();
  policy.foreign = options.foreign;
  auto unpacked = Unpack(archive, work->path(), policy);
  if (!unpacked) return std::unexpected(unpacked.error());
  const Manifest& manifest = unpacked->manifest;

  // What the database gets: the data files and what they hold, from either format.
  LoadPlan plan;
  plan.schema_version = manifest.schema_version;
  plan.tables = manifest.tables;
  plan.data_dir = work->path() / kDataDir;
  if (manifest.format_version == 1) {
    // Format 1 has no data files, so they are made here in the place where format 2 has them, and
    // the load works the same for both.
    auto dump = SplitDump(work->path() / kDumpName, plan.data_dir);
    if (!dump) return std::unexpected(dump.error());
    std::set<std::string> listed, dumped;
    for (const auto& [table, rows] : manifest.tables) listed.insert(table);
    for (const auto& [table, columns] : dump->columns) dumped.insert(table);
    // The two lists must match exactly. A table missing on either side would leave the plan with a
    // row count without data, or data without a count.
    if (listed != dumped) return std::unexpected(Refused("its manifest and its database.sql name different tables"));
    plan.columns = std::move(dump->columns);
    plan.sequences = std::move(dump->sequences);
  } else {
    plan.columns = manifest.columns;
    plan.sequences = manifest.sequences;
  }

  // Where files/ is a link to shared storage, the files change there.
  std::error_code ec;
  // Resolves links even if the last part does not exist yet. FilesSwap makes its scratch
  // directories in the parent of this path, which must be the parent in the shared storage and not
  // that of the link.
  const fs::path files_dir = fs::weakly_canonical(fs::absolute(place.web_dir / kFilesDir), ec);
  auto conn = Connect(env);
  if (!conn) return std::unexpected(conn.error());
  auto contents = TargetContents(conn->get(), files_dir);
  if (!contents) return std::unexpected(contents.error());
  // Closes this connection before the load, which gets a connection string and not this
  // connection.
  conn->reset();
  // Either kind is enough to refuse: an empty database with one upload needs the replace option
  // too.
  if ((contents->first > 0 || contents->second > 0) && !options.replace) {
    return std::unexpected(Error(fmt::format(
        "the target already holds data ({} rows in the database, {} files in {}); nothing was changed. Give "
        "--replace to replace it with the archive",
        contents->first, contents->second, files_dir.string())));
  }

  auto swap = FilesSwap::Start(files_dir, work->path() / kFilesDir);
  if (!swap) return std::unexpected(Error("the restore failed, nothing was changed: " + swap.error().message()));
  // The files are already in place here, so a failed load has to undo the swap before returning.
  // If that fails as well, both messages are joined, the second naming where the old files are.
  if (auto e = LoadDatabase(db::BuildConnectionString(env) + " connect_timeout=10", plan)) {
    if (auto back = swap->Undo()) return std::unexpected(Error(e->message() + "; but " + back->message()));
    return std::unexpected(*e);
  }

  auto after = Connect(env);
  if (!after) return std::unexpected(after.error());
  // The row counts and schema version are read back from the database, so they show what is there
  // and not what the manifest promised; the file numbers come from the manifest.
  auto counted = CountRows(after->get());
  if (!counted) return std::unexpected(counted.error());
  counted->path = fs::absolute(archive);
  Summary from = SummaryOf(manifest, archive);
  counted->files = from.files;
  counted->file_bytes = from.file_bytes;
  counted->signed_by_instance = unpacked->signature == Signature::kValid;
  return *counted;
}

std::vector<std::string> Prune(const fs::path& dir, int64_t keep) {
  std::vector<std::string> removed;
  if (keep <= 0) return removed;
  // Matches names of the shape DefaultArchiveName gives. An archive saved under another name is
  // neither counted nor removed.
  static const std::regex pattern(R"(nookery-\d{8}-\d{6}\.tar\.gz)");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && std::regex_match(name, pattern)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // With five names and keep 3 the loop runs for i = 0 and 1 and removes the two oldest. Adding
  // keep to i, instead of subtracting it from the size, avoids an unsigned wrap when there are
  // fewer names than keep.
  for (size_t i = 0; i + static_cast<size_t>(keep) < names.size(); ++i) {
    // A file that cannot be removed is passed over and missing from the returned list; the others
    // are still tried.
    if (fs::remove(dir / names[i], ec)) removed.push_back(names[i]);
  }
  return removed;
}

// Names are padded to 20 characters and counts set right in 8, so the columns line up; longer
// values are printed in full and push the rest of the line along.
std::string Describe(const Summary& summary) {
  std::string out = fmt::format("  schema version {}\n", summary.schema_version);
  for (const auto& t : summary.tables) out += fmt::format("  {:<20} {:>8} rows\n", t.table, t.rows);
  out += fmt::format("  {:<20} {:>8} files ({} bytes)\n", "files/", summary.files, summary.file_bytes);
  return out;
}

}  // namespace nookery::services::backup

/*
 * Replaces the contents of a PostgreSQL database with an archive's rows, over a single libpq
 * connection. LoadDatabase connects, begins the transaction and hands a Session to
 * LoadInTransaction, which builds the schema, compares it with the plan, loads the tables in
 * foreign key order, checks the result and commits. Every step has to run on that same connection,
 * because the lock, the SET LOCAL settings and the half-built schema belong to its open
 * transaction. Errors travel up as values, worded by Failed for database trouble and by Refused
 * for a fault in the archive, and LoadDatabase then rolls back.
 */
#include "internal/services/backup/load.hpp"
#include "internal/services/backup/pg.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <random>
#include <set>

#include "internal/services/migrations/migrations.hpp"
#include "internal/services/migrations/within.hpp"

namespace nookery::services::backup {

namespace fs = std::filesystem;

namespace {

// The key migrations::Apply takes turns by: a service starting meanwhile does not migrate half a
// restore, and two restores do not interleave.
constexpr std::string_view kMigrationLockKey = "7236555432135164001";

using pg::Conn;
using pg::IgnoreNotice;
using pg::Trim;
using PgResult = pg::Result;

Error Failed(const std::string& why) { return Error("the restore failed, nothing was changed: " + why); }


// Borrows the connection and never closes it: the Conn in LoadDatabase owns it and has to outlive
// the Session.
class Session {
 public:
  explicit Session(PGconn* conn) : conn_(conn) {}

  // Values are bound as text parameters $1, $2 and so on, with their types left for the server to
  // infer. A null result counts as a fatal error, and its message is then read from the
  // connection. After an error the server rejects further statements in the transaction, so
  // callers return at once.
  Result<PgResult> Exec(const std::string& sql, const std::vector<std::string>& values = {}) {
    std::vector<const char*> params;
    // These pointers borrow from `values`, which stays alive through the blocking call.
    for (const auto& v : values) params.push_back(v.c_str());
    PgResult r(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                            nullptr, 0));
    auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      return std::unexpected(Error(Trim(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_))));
    }
    return r;
  }

  // Takes the first field of each row. An SQL NULL would arrive as an empty string, so queries
  // used here should select columns that are never null.
  Result<std::vector<std::string>> Column(const std::string& sql, const std::vector<std::string>& values = {}) {
    auto r = Exec(sql, values);
    if (!r) return std::unexpected(r.error());
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r->get()); ++i) out.emplace_back(PQgetvalue(r->get(), i, 0));
    return out;
  }

  // Quotes a name for use inside SQL text, where parameters are not possible: a"b becomes "a""b".
  // If libpq cannot quote it, the result is an empty quoted identifier, which PostgreSQL rejects,
  // so the statement fails instead of touching some other object.
  std::string Ident(const std::string& name) {
    char* quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
    std::string out = quoted == nullptr ? "\"\"" : quoted;
    PQfreemem(quoted);
    return out;
  }

  // The file's bytes as the rows of `table`'s `columns`.
  MaybeError CopyIn(const std::string& table, const std::vector<std::string>& columns, const fs::path& file) {
    // COPY assigns fields by position, so this list follows the data file's order, which may
    // differ from the table's.
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + Ident(c);
    PgResult start(PQexec(conn_, ("COPY public." + Ident(table) + " (" + list + ") FROM STDIN").c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
      return Error(Trim(start ? PQresultErrorMessage(start.get()) : PQerrorMessage(conn_)));
    }
    // The server is already waiting for COPY data here, so a failed open must not return early: it
    // is noted in local_error and the COPY is ended below. O_NOFOLLOW makes the open fail if the
    // file itself is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    std::string local_error;
    if (fd < 0) local_error = "cannot read " + file.string() + ": " + std::strerror(errno);
    std::vector<char> buffer(1 << 16);
    // Sends chunks of up to 65536 bytes. They need not end at a row boundary, since the server
    // splits the stream into rows itself.
    while (fd >= 0) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) local_error = "cannot read " + file.string() + ": " + std::strerror(errno);
      if (n <= 0) break;
      if (PQputCopyData(conn_, buffer.data(), static_cast<int>(n)) != 1) break;
    }
    if (fd >= 0) ::close(fd);
    // A message here makes the server fail the COPY, so a file that could be read only in part
    // never counts as loaded; null ends the data normally.
    PQputCopyEnd(conn_, local_error.empty() ? nullptr : local_error.c_str());
    std::string error;
    // libpq accepts no new command until PQgetResult has returned null, so all results are
    // drained, even after an error. The first error is kept.
    while (PGresult* r = PQgetResult(conn_)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) error = Trim(PQresultErrorMessage(r));
      PQclear(r);
    }
    // The local error goes first, because the server's error would only echo it.
    if (!local_error.empty()) return Error(local_error);
    if (!error.empty()) return Error(error);
    return std::nullopt;
  }

 // Lets migrations::ApplyWithin work on this connection, and so inside the same transaction.
 PGconn* conn() const { return conn_; }

 private:
  PGconn* conn_;
};

// {"a", "b"} gives "a, b". The separator has to stay the same as the one in LoadInTransaction's
// string_agg, because the two version lists are compared as text.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Parents before children, by the foreign keys between the tables (a table's keys to itself are
// checked at the end of its one COPY, whatever the rows' order).
Result<std::vector<std::string>> LoadOrder(Session& s, std::vector<std::string> tables) {
  auto edges = s.Exec(
      "SELECT c.relname, p.relname FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid "
      "JOIN pg_class p ON p.oid = k.confrelid WHERE k.contype = 'f' AND k.connamespace = 'public'::regnamespace "
      "AND k.conrelid <> k.confrelid");
  if (!edges) return std::unexpected(edges.error());
  // Maps each child table to the tables it references. A table without foreign keys gets an empty
  // set below, which all_of accepts, so it is placed in the first pass.
  std::map<std::string, std::set<std::string>> parents;
  for (int i = 0; i < PQntuples(edges->get()); ++i) {
    parents[PQgetvalue(edges->get(), i, 0)].insert(PQgetvalue(edges->get(), i, 1));
  }
  // Sorting makes the order depend only on the names and keys, not on how the plan lists the
  // tables.
  std::sort(tables.begin(), tables.end());
  std::vector<std::string> order;
  std::set<std::string> placed;
  // Each pass places the tables whose parents are all placed. If a references b, the first pass
  // skips a and places b, and the second places a. A pass that places nothing ends the loop with
  // an error, which also happens when a parent is not among `tables`.
  while (order.size() < tables.size()) {
    bool progress = false;
    for (const auto& t : tables) {
      if (placed.contains(t)) continue;
      const auto& need = parents[t];
      if (std::all_of(need.begin(), need.end(), [&](const std::string& p) { return placed.contains(p); })) {
        order.push_back(t);
        placed.insert(t);
        progress = true;
      }
    }
    if (!progress) return std::unexpected(Error("the schema's foreign keys form a cycle"));
  }
  return order;
}

// What the archive brings against what the schema at its version has. Errors are refusals.
MaybeError MatchSchema(Session& s, const LoadPlan& plan) {
  auto tables = s.Column(
      "SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace AND relkind IN ('r', 'p') ORDER BY 1");
  if (!tables) return Failed(tables.error().message());
  std::set<std::string> schema(tables->begin(), tables->end());
  for (const auto& [table, rows] : plan.tables) {
    if (!schema.contains(table)) {
      return Refused(fmt::format("it holds data for table {}, which schema version {} does not have", table,
                                 plan.schema_version));
    }
  }
  // The reverse check: a table the plan leaves out would otherwise come back empty without notice.
  // schema_migrations may be absent, as the migrations have just filled it.
  for (const auto& table : schema) {
    const bool listed = std::any_of(plan.tables.begin(), plan.tables.end(), [&](const auto& t) { return t.first == table; });
    if (!listed && table != "schema_migrations") {
      return Refused(fmt::format("it holds no data for table {} of schema version {}", table, plan.schema_version));
    }
  }
  for (const auto& [table, columns] : plan.columns) {
    // Dropped and generated columns are left out, since COPY cannot load them. to_regclass parses
    // its argument as SQL would, hence the quoting; an unknown table gives null, so no columns and
    // a mismatch.
    auto have = s.Column(
        "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 AND NOT attisdropped "
        "AND attgenerated = '' ORDER BY attnum",
        {"public." + s.Ident(table)});
    if (!have) return Failed(have.error().message());
    std::vector<std::string> want = columns;
    std::vector<std::string> got = *have;
    // Compared without regard to order, because CopyIn names the columns: a file with (id, name)
    // fits a table with (name, id).
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    if (want != got) {
      return Refused(fmt::format("the data of table {} has the columns ({}), schema version {} has ({})", table,
                                 Joined(columns), plan.schema_version, Joined(*have)));
    }
  }
  return std::nullopt;
}

// With known versions 1, 2 and 3, asking for 2 gives "1, 2". The text is compared with a list
// sorted by version, so this relies on migrations::Known() being in ascending order.
std::string RecordedVersionsUpTo(int version) {
  std::vector<std::string> versions;
  for (const auto& m : migrations::Known()) {
    if (m.version <= version) versions.push_back(std::to_string(m.version));
  }
  return Joined(versions);
}

// Expects BEGIN to have been run. On success it has committed; on error it returns with the
// transaction still open, for LoadDatabase to roll back.
MaybeError LoadInTransaction(Session& s, const LoadPlan& plan) {
  // Zero switches each timeout off, so a server or role default cannot cut off a long load. SET
  // LOCAL ends with the transaction.
  for (const char* setting : {"SET LOCAL statement_timeout = 0", "SET LOCAL lock_timeout = 0",
                              "SET LOCAL idle_in_transaction_session_timeout = 0", "SET LOCAL client_min_messages = warning"}) {
    if (auto r = s.Exec(setting); !r) return Failed(r.error().message());
  }
  // A transaction-level lock is released by commit or rollback, so no return path here has to
  // unlock it.
  if (auto r = s.Exec("SELECT pg_advisory_xact_lock(" + std::string(kMigrationLockKey) + ")"); !r) {
    return Failed(r.error().message());
  }

  // The live schema steps aside under a name of its own; its extensions come along to the new one.
  std::random_device random;
  const std::string old_schema = fmt::format("nookery_replaced_{:08x}", random());
  auto exists = s.Exec("SELECT to_regnamespace('public') IS NOT NULL");
  if (!exists) return Failed(exists.error().message());
  const bool had_public = std::string_view(PQgetvalue(exists->get(), 0, 0)) == "t";
  if (had_public) {
    if (auto r = s.Exec("ALTER SCHEMA public RENAME TO " + s.Ident(old_schema)); !r) return Failed(r.error().message());
  }
  if (auto r = s.Exec("CREATE SCHEMA public"); !r) return Failed(r.error().message());
  if (had_public) {
    // This has to happen before the old schema is dropped: DROP SCHEMA with CASCADE would take the
    // extensions still in it, along with whatever uses them.
    auto extensions = s.Column("SELECT extname FROM pg_extension WHERE extnamespace = to_regnamespace($1)", {old_schema});
    if (!extensions) return Failed(extensions.error().message());
    for (const auto& e : *extensions) {
      if (auto r = s.Exec("ALTER EXTENSION " + s.Ident(e) + " SET SCHEMA public"); !r) return Failed(r.error().message());
    }
  }

  // For an archive at version 7 and a build that knows 9, this builds up to 7, the shape its rows
  // fit, and the later call goes from 7 to 9.
  if (auto e = migrations::ApplyWithin(s.conn(), 0, plan.schema_version)) {
    return Failed("building schema version " + std::to_string(plan.schema_version) + ": " + e->message());
  }
  if (auto e = MatchSchema(s, plan)) return e;

  // The schema's own triggers would add rows the archive brings itself (the search words).
  auto triggered = s.Column(
      "SELECT DISTINCT c.relname FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
      "WHERE NOT t.tgisinternal AND c.relnamespace = 'public'::regnamespace ORDER BY 1");
  if (!triggered) return Failed(triggered.error().message());
  // USER leaves the internal triggers that enforce foreign keys switched on, so the rows are still
  // checked and the tables still have to be loaded parents first.
  for (const auto& t : *triggered) {
    if (auto r = s.Exec("ALTER TABLE public." + s.Ident(t) + " DISABLE TRIGGER USER"); !r) return Failed(r.error().message());
  }

  std::vector<std::string> tables;
  for (const auto& [table, rows] : plan.tables) tables.push_back(table);
  auto order = LoadOrder(s, tables);
  if (!order) return Failed(order.error().message());
  for (const auto& table : *order) {
    if (table == "schema_migrations") {
      // The archive's own record (when each version came) replaces the one just written.
      if (auto r = s.Exec("DELETE FROM public.schema_migrations"); !r) return Failed(r.error().message());
    }
    // `columns` needs an entry for every table in the plan, as at() throws for a missing one.
    if (auto e = s.CopyIn(table, plan.columns.at(table), plan.data_dir / (table + ".copy"))) {
      return Refused("the data of table " + table + " does not load: " + e->message());
    }
  }
  // A data file cut off at the end of a line loads without an error; counting the rows is what
  // reveals it.
  for (const auto& [table, rows] : plan.tables) {
    auto count = s.Exec("SELECT count(*) FROM public." + s.Ident(table));
    if (!count) return Failed(count.error().message());
    const int64_t n = std::stoll(PQgetvalue(count->get(), 0, 0));
    if (n != rows) return Refused(fmt::format("table {} holds {} rows after loading, the archive says {}", table, n, rows));
  }
  auto recorded = s.Exec("SELECT coalesce(string_agg(version::text, ', ' ORDER BY version), '') FROM public.schema_migrations");
  if (!recorded) return Failed(recorded.error().message());
  const std::string versions = PQgetvalue(recorded->get(), 0, 0);
  if (versions != RecordedVersionsUpTo(plan.schema_version)) {
    return Refused(fmt::format("its data records the schema versions ({}), its manifest says version {}", versions,
                               plan.schema_version));
  }

  auto sequences = s.Column("SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace AND relkind = 'S'");
  if (!sequences) return Failed(sequences.error().message());
  const std::set<std::string> known(sequences->begin(), sequences->end());
  // setval with 41 and true makes the next value 42; with false the next value is 41 itself.
  // Sequences the plan does not name keep the state the migrations gave them.
  for (const auto& [name, value] : plan.sequences) {
    if (!known.contains(name)) {
      return Refused(fmt::format("it sets sequence {}, which schema version {} does not have", name, plan.schema_version));
    }
    if (auto r = s.Exec("SELECT pg_catalog.setval(to_regclass($1), $2, $3)",
                        {"public." + s.Ident(name), std::to_string(value.value), value.called ? "true" : "false"});
        !r) {
      return Refused("sequence " + name + " cannot take the archive's value: " + r.error().message());
    }
  }
  // Comes before the remaining migrations, so these run with the triggers active.
  for (const auto& t : *triggered) {
    if (auto r = s.Exec("ALTER TABLE public." + s.Ident(t) + " ENABLE TRIGGER USER"); !r) return Failed(r.error().message());
  }

  // An archive of an older schema comes up to this build's in the same transaction.
  if (auto e = migrations::ApplyWithin(s.conn(), plan.schema_version, migrations::LatestKnown())) {
    return Failed("bringing the schema up from version " + std::to_string(plan.schema_version) + ": " + e->message());
  }
  if (had_public) {
    if (auto r = s.Exec("DROP SCHEMA " + s.Ident(old_schema) + " CASCADE"); !r) return Failed(r.error().message());
  }
  // PostgreSQL answers COMMIT in an aborted transaction with a rollback that libpq reports as a
  // successful command, so each earlier error has to return before this point.
  if (auto r = s.Exec("COMMIT"); !r) return Failed(r.error().message());
  return std::nullopt;
}

}  // namespace

MaybeError LoadDatabase(const std::string& conninfo, const LoadPlan& plan) {
  Conn conn(PQconnectdb(conninfo.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return Failed(Trim(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  // Without a processor of its own, libpq prints notices to stderr.
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  Session s(conn.get());
  if (auto r = s.Exec("BEGIN"); !r) return Failed(r.error().message());
  auto e = LoadInTransaction(s, plan);
  // Whatever went wrong, nothing of it stays (closing the connection would roll back as well).
  if (e) PQclear(PQexec(conn.get(), "ROLLBACK"));
  return e;
}

}  // namespace nookery::services::backup

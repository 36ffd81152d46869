/*
 * Brings a PostgreSQL database up to the schema the binary carries, and reports the version a
 * database is at. Apply opens one connection, takes an advisory lock, lets AdoptUnrecorded set up
 * the record table, then compares the recorded versions with the given list and runs what is
 * absent. Each unit of work sits in a Tx, so an early error return rolls back that unit, while
 * migrations committed before it stay. Errors travel as values from the libpq wrappers upwards.
 * The order matters: the lock precedes every check, and records are read after adoption, which may
 * add one.
 */
#include "internal/services/migrations/migrations.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <set>

namespace nookery::services::migrations {

namespace {

// Any fixed key will do, so long as every process of the service uses the same one.
constexpr std::string_view kLockKey = "7236555432135164001";

// The size of this array decides whether a database counts as complete, and the refusal text in
// AdoptUnrecorded says "all nine", so the two must agree. Tables that later migrations add don't
// belong here.
constexpr std::string_view kFirstVersionTables[] = {
    "place", "thing", "place_thing", "tag", "thing_tag", "place_image", "thing_image", "thing_notification", "user",
};

// ApplyWithin in within.cpp carries the same statement, so a change of columns has to be made in
// both. The primary key rejects a second record of one version.
constexpr std::string_view kCreateRecordTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
    "applied_at timestamptz NOT NULL DEFAULT now())";

struct ConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

// libpq ends its messages with a newline, which would break up the longer errors built around
// them. A null text becomes an empty string.
std::string Trimmed(const char* text) {
  std::string out = text == nullptr ? "" : text;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Without a result the only explanation is on the connection. The SQLSTATE is null for errors
// libpq raised itself, hence the empty fallback.
Error ResultError(const PGresult* result, PGconn* conn) {
  if (result == nullptr) return Error(Trimmed(PQerrorMessage(conn)));
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string message = Trimmed(PQresultErrorMessage(result));
  if (message.empty()) message = Trimmed(PQerrorMessage(conn));
  return Error::Database(state == nullptr ? "" : state, message);
}

// Statements without parameters, several at once when need be (a migration's text).
Result<PgResult> Exec(PGconn* conn, std::string_view sql) {
  // PQexec needs a terminated string, which a string_view doesn't promise, so the text is copied.
  // With several statements it stops at the first failure and returns the last result.
  PgResult result(PQexec(conn, std::string(sql).c_str()));
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // An empty query counts as success, so a migration holding nothing but comments still passes and
  // gets recorded.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    return std::unexpected(ResultError(result.get(), conn));
  }
  return result;
}

// Values travel as text apart from the SQL, so they need no quoting, and the server infers their
// types. This protocol takes a single statement per call, which is why migration text goes through
// Exec.
Result<PgResult> ExecParams(PGconn* conn, std::string_view sql, const std::vector<std::string>& values) {
  std::vector<const char*> params;
  // These pointers borrow from `values`, which must stay unchanged until the call returns.
  for (const auto& v : values) params.push_back(v.c_str());
  PgResult result(PQexecParams(conn, std::string(sql).c_str(), static_cast<int>(params.size()), nullptr,
                               params.data(), nullptr, nullptr, 0));
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return std::unexpected(ResultError(result.get(), conn));
  return result;
}

void IgnoreNotice(void*, const char*) {}

Result<Conn> Connect(const std::string& conninfo) {
  Conn conn(PQconnectdb(conninfo.c_str()));
  // A failed connection normally still yields an object, which holds the error message and must be
  // closed like any other; null means libpq couldn't allocate one.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return std::unexpected(Error(Trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory")));
  }
  // Notices (an extension that already exists, say) are no business of the operator's.
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  return conn;
}

// Rolls back unless the work was committed; a failed statement leaves the session usable.
class Tx {
 public:
  // Borrows the connection, so a Tx must be destroyed before the Conn that owns it.
  explicit Tx(PGconn* conn) : conn_(conn) {}
  ~Tx() {
    if (open_) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  MaybeError Begin() {
    auto r = Exec(conn_, "BEGIN");
    if (!r) return r.error();
    open_ = true;
    return std::nullopt;
  }
  MaybeError Commit() {
    auto r = Exec(conn_, "COMMIT");
    // Cleared before the result is checked: a COMMIT the server rejects has already ended the
    // transaction, leaving nothing for the destructor to roll back.
    open_ = false;
    if (!r) return r.error();
    return std::nullopt;
  }

 private:
  PGconn* conn_;
  bool open_ = false;
};

Result<bool> HasRecordTable(PGconn* conn) {
  // to_regclass gives NULL for a missing table instead of an error, which inside a transaction
  // would abort it. The name is looked up along the session's search_path.
  auto r = Exec(conn, "SELECT to_regclass('schema_migrations') IS NOT NULL");
  if (!r) return std::unexpected(r.error());
  return std::string_view(PQgetvalue(r->get(), 0, 0)) == "t";
}

Result<std::vector<std::string>> PresentFirstVersionTables(PGconn* conn) {
  // Builds a PostgreSQL array literal such as {place,thing,tag}; the size test skips the comma
  // while only the brace is there. The names are joined unquoted, so they must stay plain
  // identifiers.
  std::string list = "{";
  for (std::string_view t : kFirstVersionTables) list += (list.size() > 1 ? "," : "") + std::string(t);
  list += "}";
  auto r = ExecParams(conn, "SELECT t FROM unnest($1::text[]) AS t WHERE to_regclass(quote_ident(t)) IS NOT NULL",
                      {list});
  if (!r) return std::unexpected(r.error());
  std::vector<std::string> present;
  for (int i = 0; i < PQntuples(r->get()); ++i) present.emplace_back(PQgetvalue(r->get(), i, 0));
  return present;
}

Result<std::vector<int>> RecordedVersions(PGconn* conn) {
  // The ascending order is relied on by Highest, which takes the last element.
  auto r = Exec(conn, "SELECT version FROM schema_migrations ORDER BY version");
  if (!r) return std::unexpected(r.error());
  std::vector<int> versions;
  for (int i = 0; i < PQntuples(r->get()); ++i) versions.push_back(std::atoi(PQgetvalue(r->get(), i, 0)));
  return versions;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// One migration's statements and its record, inside the caller's transaction.
MaybeError RunMigration(PGconn* conn, const Migration& m) {
  // The statements and the record succeed or fail together only because callers return on error
  // and their Tx then rolls back.
  auto ran = Exec(conn, m.sql);
  if (!ran) {
    return Error::Database(ran.error().sqlstate(), "migration " + Label(m) + " failed: " + ran.error().message());
  }
  auto record = ExecParams(conn, "INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                           {std::to_string(m.version), std::string(m.name)});
  if (!record) return record.error();
  return std::nullopt;
}

// Searches by version number rather than taking the front element, and returns null when the list
// has no version 1.
const Migration* FirstOf(std::span<const Migration> migrations) {
  for (const Migration& m : migrations) {
    if (m.version == 1) return &m;
  }
  return nullptr;
}

// Creates the record table. A database holding the first version's tables without a record was
// made before migrations were recorded: the first migration runs over it, keeping its tables and
// rows and adding what they lack (indexes, extensions, constraints), and is recorded, all in one
// transaction with the record table. One with only some of the tables is refused.
Result<bool> AdoptUnrecorded(PGconn* conn, std::span<const Migration> migrations) {
  Tx tx(conn);
  if (auto e = tx.Begin()) return std::unexpected(*e);
  auto has = HasRecordTable(conn);
  if (!has) return std::unexpected(has.error());
  // Already recorded: nothing was written, so the rollback on leaving costs nothing.
  if (*has) return false;
  auto present = PresentFirstVersionTables(conn);
  if (!present) return std::unexpected(present.error());
  const bool complete = present->size() == std::size(kFirstVersionTables);
  if (!present->empty() && !complete) {
    return std::unexpected(Error(
        "the database holds some of the service's tables (" + Joined(*present) +
        ") but not all nine, and no schema_migrations table; it was not made by this service or is damaged, "
        "so nothing was changed"));
  }
  // Reached by an empty database too, which then gets an empty record table and false as the
  // result, leaving every migration to Apply.
  if (auto r = Exec(conn, kCreateRecordTable); !r) return std::unexpected(r.error());
  if (complete) {
    const Migration* first = FirstOf(migrations);
    if (first != nullptr) {
      if (auto e = RunMigration(conn, *first)) return std::unexpected(*e);
    } else if (auto r = ExecParams(conn, "INSERT INTO schema_migrations (version, name) VALUES (1, 'schema')", {}); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto e = tx.Commit()) return std::unexpected(*e);
  return complete;
}

int Highest(const std::vector<int>& versions) { return versions.empty() ? 0 : versions.back(); }

}  // namespace

int LatestKnown() {
  auto known = Known();
  return known.empty() ? 0 : known.back().version;
}

std::string Label(const Migration& migration) { return fmt::format("{:04d}_{}", migration.version, migration.name); }

std::span<const std::string_view> FirstVersionTables() { return kFirstVersionTables; }

Result<Outcome> Apply(const std::string& conninfo) { return Apply(conninfo, Known()); }

Result<Outcome> Apply(const std::string& conninfo, std::span<const Migration> migrations) {
  auto conn = Connect(conninfo);
  if (!conn) return std::unexpected(conn.error());
  PGconn* c = conn->get();
  // Held by the session: released when the work is done or the connection drops, whatever happens.
  if (auto r = Exec(c, "SELECT pg_advisory_lock(" + std::string(kLockKey) + ")"); !r) {
    return std::unexpected(r.error());
  }

  Outcome outcome;
  auto adopted = AdoptUnrecorded(c, migrations);
  if (!adopted) return std::unexpected(adopted.error());
  outcome.adopted = *adopted;
  if (outcome.adopted && FirstOf(migrations) != nullptr) outcome.applied.push_back(Label(*FirstOf(migrations)));

  auto recorded = RecordedVersions(c);
  if (!recorded) return std::unexpected(recorded.error());
  // Adoption has just recorded version 1, so the highest record would hide that the database
  // started without any.
  outcome.before = outcome.adopted ? 0 : Highest(*recorded);
  int latest = migrations.empty() ? 0 : migrations.back().version;
  std::set<int> known;
  for (const Migration& m : migrations) known.insert(m.version);
  for (int v : *recorded) {
    // With 1, 2 and 3 known, a recorded 5 exceeds the latest and is reported as newer; with 1 and
    // 3 known, a recorded 2 is reported as unknown. Both stop before any pending migration runs.
    if (known.contains(v)) continue;
    if (v > latest) {
      return std::unexpected(Error(fmt::format(
          "the database's schema is at version {}, newer than this build knows ({}); run a newer build of the "
          "service",
          Highest(*recorded), latest)));
    }
    return std::unexpected(
        Error(fmt::format("the database records schema version {}, which this build does not know", v)));
  }

  std::set<int> done(recorded->begin(), recorded->end());
  for (const Migration& m : migrations) {
    // Membership decides, not the highest version: with 1 and 3 recorded, 2 still runs, and
    // `after` stays 3 because the set is ordered.
    if (done.contains(m.version)) continue;
    Tx tx(c);
    if (auto e = tx.Begin()) return std::unexpected(*e);
    if (auto e = RunMigration(c, m)) return std::unexpected(*e);
    if (auto e = tx.Commit()) return std::unexpected(Error("migration " + Label(m) + " failed: " + e->message()));
    outcome.applied.push_back(Label(m));
    done.insert(m.version);
  }
  outcome.after = done.empty() ? 0 : *done.rbegin();
  Exec(c, "SELECT pg_advisory_unlock(" + std::string(kLockKey) + ")");
  return outcome;
}

// Takes no lock, so it may answer while another process is still migrating. A database with only
// some of the first tables gives 0 here, though Apply refuses it.
Result<int> RecordedVersion(const std::string& conninfo) {
  auto conn = Connect(conninfo);
  if (!conn) return std::unexpected(conn.error());
  PGconn* c = conn->get();
  auto has = HasRecordTable(c);
  if (!has) return std::unexpected(has.error());
  if (!*has) {
    auto present = PresentFirstVersionTables(c);
    if (!present) return std::unexpected(present.error());
    return present->size() == std::size(kFirstVersionTables) ? 1 : 0;
  }
  auto recorded = RecordedVersions(c);
  if (!recorded) return std::unexpected(recorded.error());
  return Highest(*recorded);
}

}  // namespace nookery::services::migrations

// The schema runner against real databases: upgrades keep every row, databases made before
// migrations were recorded are recognised, newer or foreign databases are refused unchanged,
// instances starting together apply each migration once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/auth/auth.hpp"
#include "internal/services/migrations/migrations.hpp"
#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
namespace migrations = nookery::services::migrations;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::FreePort;
using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::PgCluster;
using nookery::testing::ProgramRun;
using nookery::testing::RunProgram;
using nookery::testing::SendHttp;

namespace {

// The path of the source tree comes from the environment, so NOOKERY_SOURCE_DIR has to be set
// before this test program runs.
std::string SourceDir() { return std::getenv("NOOKERY_SOURCE_DIR"); }

// A file that cannot be opened reads as an empty string, so a missing migration file shows up as a
// text mismatch in the caller.
std::string FileText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A household at the first version: every table holds rows, the place tree is three deep.
constexpr std::string_view kHousehold = R"sql(
INSERT INTO place (title) VALUES ('Flat');
INSERT INTO place (parent_id, title) VALUES (1, 'Kitchen'), (1, 'Hall');
INSERT INTO place (parent_id, title) VALUES (2, 'Drawer «левый»');
INSERT INTO thing (title, description) VALUES ('Drill', 'Bosch, 18 V'), ('Дрель', ''), ('Tape', 'x');
INSERT INTO place_thing (thing_id, place_id) VALUES (1, 4), (2, 2), (3, 3);
INSERT INTO tag (title, style) VALUES ('tools', 'red'), ('garden', '');
INSERT INTO thing_tag (thing_id, tag_id) VALUES (1, 1), (2, 1), (2, 2);
INSERT INTO place_image (place_id, image) VALUES (1, '/files/a.jpg');
INSERT INTO thing_image (thing_id, image) VALUES (1, '/files/b.png'), (1, '/files/c.png');
INSERT INTO thing_notification (thing_id, notification_date) VALUES (3, '2026-01-02 03:04:05+00');
INSERT INTO "user" (username, password) VALUES ('alice', '$2a$10$abc'), ('bob', '$2a$10$def');
)sql";

// The nine tables as a database made before migrations were recorded has them: the columns the
// service reads and writes, their keys and references, nothing else (no index, no extension, user
// names not held distinct). {key} is how ids are made, {ref} the type that refers to one.
std::string OriginalTables(std::string_view key, std::string_view ref) {
  std::string sql = R"sql(
CREATE TABLE place (id {key} PRIMARY KEY, parent_id {ref} REFERENCES place (id), title text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE thing (id {key} PRIMARY KEY, title text NOT NULL, description text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE place_thing (thing_id {ref} PRIMARY KEY REFERENCES thing (id),
  place_id {ref} NOT NULL REFERENCES place (id),
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE tag (id {key} PRIMARY KEY, title text NOT NULL, style text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE thing_tag (thing_id {ref} NOT NULL REFERENCES thing (id), tag_id {ref} NOT NULL REFERENCES tag (id),
  PRIMARY KEY (thing_id, tag_id));
CREATE TABLE place_image (id {key} PRIMARY KEY, place_id {ref} NOT NULL REFERENCES place (id), image text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE thing_image (id {key} PRIMARY KEY, thing_id {ref} NOT NULL REFERENCES thing (id), image text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE thing_notification (thing_id {ref} PRIMARY KEY REFERENCES thing (id),
  notification_date timestamptz NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE "user" (id {key} PRIMARY KEY, username text NOT NULL, password text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(), updated_at timestamptz NOT NULL DEFAULT now());
)sql";
  for (auto [name, value] : {std::pair{std::string_view("{key}"), key}, {"{ref}", ref}}) {
    for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + value.size())) {
      sql.replace(at, name.size(), value);
    }
  }
  return sql;
}
// The ids as the first migration makes them, so that an adopted database can match a fresh one.
const std::string kOriginalTables = OriginalTables("bigint GENERATED ALWAYS AS IDENTITY", "bigint");

// Every row of every first-version table, through the columns that version had.
std::map<std::string, std::string> Snapshot(const std::string& db, const std::map<std::string, std::string>& columns) {
  std::map<std::string, std::string> rows;
  for (const auto& [table, list] : columns) {
    // Sorts by the first column of the list, the part before the first comma: for id,title that is
    // ORDER BY id. Without an order the same rows could come back differently after a migration
    // and fail the comparison.
    rows[table] = PgCluster::Shared().Psql(
        db, "SELECT " + list + " FROM \"" + table + "\" ORDER BY " + list.substr(0, list.find(',')));
  }
  return rows;
}

// Reads the column names from the catalogue, so it has to run while the database is still at
// version 1. Snapshot then uses the same lists before and after the upgrade, and columns added by
// later migrations do not disturb the comparison.
std::map<std::string, std::string> FirstVersionColumns(const std::string& db) {
  std::map<std::string, std::string> columns;
  for (std::string_view table : migrations::FirstVersionTables()) {
    // quote_ident makes each name fit to paste into a SELECT, and ordinal_position keeps the order
    // of the table. The line end psql prints is cut off below, since the list goes into the middle
    // of a query.
    std::string list = PgCluster::Shared().Psql(
        db, "SELECT string_agg(quote_ident(column_name), ',' ORDER BY ordinal_position) FROM information_schema.columns "
            "WHERE table_schema = 'public' AND table_name = '" + std::string(table) + "'");
    while (!list.empty() && list.back() == '\n') list.pop_back();
    columns[std::string(table)] = list;
  }
  return columns;
}

std::string Recorded(const std::string& db) {
  // Yields one line in version order, such as 1 first,2 second, in the form AllRecorded builds for
  // comparison.
  return PgCluster::Shared().Psql(db, "SELECT string_agg(version::text || ' ' || name, ',' ORDER BY version) "
                                      "FROM schema_migrations");
}

std::string AllRecorded() {
  std::string out;
  // Relies on Known being in version order, which EmbeddedTextsAreTheFilesInOrder checks; Recorded
  // sorts on the database side.
  for (const auto& m : migrations::Known()) {
    out += (out.empty() ? "" : ",") + std::to_string(m.version) + " " + std::string(m.name);
  }
  // The line end is the one psql prints after its single row.
  return out + "\n";
}

}  // namespace

TEST(Migrations, EmbeddedTextsAreTheFilesInOrder) {
  auto known = migrations::Known();
  ASSERT_FALSE(known.empty());
  EXPECT_EQ(known.front().version, 1);
  int previous = 0;
  for (const auto& m : known) {
    // Strictly greater, so a version used twice fails just like one out of order.
    EXPECT_GT(m.version, previous);
    previous = m.version;
    // Compares the text built into the program with the file in the source tree, which catches a
    // program built before the file was edited.
    EXPECT_EQ(m.sql, FileText(fs::path(SourceDir()) / "db" / "migrations" / (migrations::Label(m) + ".sql")));
  }
  EXPECT_EQ(migrations::LatestKnown(), previous);
}

// Filled at the first version, then upgraded through every migration: every row is still there.
// The first version was recorded by the runner, made by the first migration without a record (as
// before migrations were recorded), or made as the nine tables alone.
TEST(Migrations, UpgradeKeepsEveryRow) {
  struct Start {
    std::string name;
    std::string tables;  // SQL making the tables without a record; empty: the runner's first migration
  };
  const std::vector<Start> starts = {
      {"recorded first version", ""},
      {"unrecorded first version", std::string(migrations::Known().front().sql)},
      {"the nine tables alone", kOriginalTables},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    const bool unrecorded = !start.tables.empty();
    PgCluster& pg = PgCluster::Shared();
    std::string db = pg.CreateDatabase(false);
    if (unrecorded) {
      pg.Psql(db, start.tables);
    } else {
      auto first = migrations::Apply(pg.ConnectionString(db), migrations::Known().first(1));
      ASSERT_TRUE(first) << first.error().message();
      EXPECT_EQ(first->applied, std::vector<std::string>{migrations::Label(migrations::Known().front())});
    }
    pg.Psql(db, std::string(kHousehold));
    auto columns = FirstVersionColumns(db);
    auto before = Snapshot(db, columns);
    EXPECT_EQ(migrations::RecordedVersion(pg.ConnectionString(db)).value_or(-1), 1);

    auto upgraded = migrations::Apply(pg.ConnectionString(db));
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    EXPECT_EQ(upgraded->adopted, unrecorded);
    EXPECT_EQ(upgraded->before, unrecorded ? 0 : 1);
    EXPECT_EQ(upgraded->after, migrations::LatestKnown());
    // An adopted database takes the first migration too: it adds what the tables lack.
    EXPECT_EQ(upgraded->applied.size(), migrations::Known().size() - (unrecorded ? 0 : 1));
    EXPECT_EQ(Recorded(db), AllRecorded());
    EXPECT_EQ(Snapshot(db, columns), before);

    // Nothing left to do the second time.
    auto again = migrations::Apply(pg.ConnectionString(db));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->applied.empty());
    EXPECT_FALSE(again->adopted);
  }
}

namespace {

// What the schema is made of, one text per kind of object, to compare two databases with.
std::map<std::string, std::string> SchemaOf(const std::string& db) {
  const std::map<std::string, std::string> queries = {
      {"columns",
       "SELECT string_agg(format('%s.%s %s %s %s %s', table_name, column_name, data_type, is_nullable, "
       "column_default, is_identity), E'\\n' ORDER BY table_name, column_name) "
       "FROM information_schema.columns WHERE table_schema = 'public'"},
      {"indexes",
       "SELECT string_agg(indexdef, E'\\n' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'public'"},
      {"constraints",
       "SELECT string_agg(format('%s %s %s', conrelid::regclass, conname, pg_get_constraintdef(oid)), E'\\n' "
       "ORDER BY conrelid::regclass::text, conname) FROM pg_constraint WHERE connamespace = 'public'::regnamespace"},
      {"functions",
       "SELECT string_agg(pg_get_functiondef(p.oid), E'\\n' ORDER BY p.oid::regprocedure::text) FROM pg_proc p "
       "WHERE p.pronamespace = 'public'::regnamespace AND NOT EXISTS (SELECT 1 FROM pg_depend d "
       "WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e')"},
      {"triggers",
       "SELECT string_agg(pg_get_triggerdef(oid), E'\\n' ORDER BY tgrelid::regclass::text, tgname) FROM pg_trigger "
       "WHERE NOT tgisinternal"},
      {"extensions",
       "SELECT string_agg(extname || ' in ' || extnamespace::regnamespace::text, ', ' ORDER BY extname) "
       "FROM pg_extension"},
  };
  std::map<std::string, std::string> schema;
  for (const auto& [kind, sql] : queries) schema[kind] = PgCluster::Shared().Psql(db, sql);
  return schema;
}

}  // namespace

// An adopted database ends up with what a fresh one has: every index, constraint, function and
// trigger the migrations make, with the settings they give them.
TEST(Migrations, AdoptedTablesEndAsAFreshSchema) {
  PgCluster& pg = PgCluster::Shared();
  std::string fresh = pg.CreateDatabase(false);
  auto made = migrations::Apply(pg.ConnectionString(fresh));
  ASSERT_TRUE(made) << made.error().message();

  std::string adopted = pg.CreateDatabase(false);
  pg.Psql(adopted, kOriginalTables);
  pg.Psql(adopted, std::string(kHousehold));
  auto upgraded = migrations::Apply(pg.ConnectionString(adopted));
  ASSERT_TRUE(upgraded) << upgraded.error().message();
  ASSERT_TRUE(upgraded->adopted);

  const auto want = SchemaOf(fresh);
  const auto got = SchemaOf(adopted);
  for (const auto& [kind, text] : want) {
    SCOPED_TRACE(kind);
    EXPECT_NE(text, "\n");
    EXPECT_EQ(got.at(kind), text);
  }
}

TEST(Migrations, EmptyDatabaseGetsEveryMigration) {
  PgCluster& pg = PgCluster::Shared();
  std::string db = pg.CreateDatabase(false);
  // An empty database is version 0, which is a proper answer and not the -1 of an error.
  EXPECT_EQ(migrations::RecordedVersion(pg.ConnectionString(db)).value_or(-1), 0);
  auto outcome = migrations::Apply(pg.ConnectionString(db));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(outcome->adopted);
  EXPECT_EQ(outcome->applied.size(), migrations::Known().size());
  EXPECT_EQ(Recorded(db), AllRecorded());
  // The same tables as the test cluster's own migrated databases.
  std::string reference = pg.CreateDatabase(true);
  const std::string tables =
      "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables WHERE table_schema = 'public'";
  // Only the table names are compared, so a difference in columns would not show here.
  EXPECT_EQ(pg.Psql(db, tables), pg.Psql(reference, tables));
}

// What the runner refuses, with the database left exactly as it was.
TEST(Migrations, RefusesWhatItCannotKnowAndChangesNothing) {
  PgCluster& pg = PgCluster::Shared();
  struct Case {
    std::string name;
    std::string setup;  // on a fully migrated database unless it starts with "EMPTY"
    std::string message;
  };
  const std::vector<Case> cases = {
      {"newer", "INSERT INTO schema_migrations (version, name) VALUES (9999, 'from_the_future')", "newer than this build"},
      {"unknown older", "INSERT INTO schema_migrations (version, name) VALUES (0, 'not_ours')", "does not know"},
      {"some tables only", "EMPTY CREATE TABLE place (id bigint); CREATE TABLE \"user\" (id bigint)", "not all nine"},
      // Which of two users of one name may log in is the operator's to settle, not the runner's.
      {"a user name held twice", "EMPTY " + kOriginalTables +
           "INSERT INTO \"user\" (username, password) VALUES ('alice', 'x'), ('bob', 'y'), ('alice', 'z')",
       "user names held by more than one user: 'alice'; rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string db = pg.CreateDatabase(!c.setup.starts_with("EMPTY"));
    pg.Psql(db, c.setup.starts_with("EMPTY") ? c.setup.substr(6) : c.setup);
    const std::string state =
        "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables WHERE table_schema = "
        "'public'";
    std::string tables = pg.Psql(db, state);
    auto outcome = migrations::Apply(pg.ConnectionString(db));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message().find(c.message), std::string::npos) << outcome.error().message();
    EXPECT_EQ(pg.Psql(db, state), tables);
  }
}

// A migration that fails leaves neither its changes nor its record; those before it stay.
TEST(Migrations, FailedMigrationLeavesNothingOfItself) {
  PgCluster& pg = PgCluster::Shared();
  std::string db = pg.CreateDatabase(false);
  // Migration 2 fails at its last statement, after a CREATE and an INSERT that worked. That tells
  // a rollback of the whole migration from a mere stop at the failing statement, and migration 3
  // shows that the runner does not go on after a failure.
  const std::array<migrations::Migration, 3> list = {{
      {1, "first", "CREATE TABLE first_table (id int)"},
      {2, "broken", "CREATE TABLE half_done (id int); INSERT INTO first_table VALUES (1); SELECT 1 / 0"},
      {3, "never", "CREATE TABLE never_made (id int)"},
  }};
  auto outcome = migrations::Apply(pg.ConnectionString(db), list);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("migration 0002_broken failed: "), std::string::npos)
      << outcome.error().message();
  // Only version 1 is on record: it was committed on its own before migration 2 began.
  EXPECT_EQ(pg.Psql(db, "SELECT string_agg(version::text, ',') FROM schema_migrations"), "1\n");
  // to_regclass gives NULL for a table that does not exist where a plain SELECT would raise an
  // error.
  EXPECT_EQ(pg.Psql(db, "SELECT to_regclass('half_done') IS NULL AND to_regclass('never_made') IS NULL"), "t\n");
  // first_table itself stays, but the row migration 2 put into it is gone.
  EXPECT_EQ(pg.Psql(db, "SELECT count(*) FROM first_table"), "0\n");
}

// Instances starting together: the lock makes them take turns, each migration runs once.
TEST(Migrations, ConcurrentRunnersApplyEachOnce) {
  PgCluster& pg = PgCluster::Shared();
  std::string db = pg.CreateDatabase(false);
  constexpr int kRunners = 6;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of the two arrays, so they need no lock.
  std::array<std::string, kRunners> errors;
  std::array<size_t, kRunners> applied{};
  for (int i = 0; i < kRunners; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The
    // threads only store results, and the checks are made after they end.
    threads.emplace_back([&, i] {
      auto outcome = migrations::Apply(pg.ConnectionString(db));
      if (!outcome) {
        errors[i] = outcome.error().message();
      } else {
        applied[i] = outcome->applied.size();
      }
    });
  }
  size_t total = 0;
  for (int i = 0; i < kRunners; ++i) {
    // The slot may be read only after the join, which makes the thread's writes visible here.
    threads[i].join();
    EXPECT_EQ(errors[i], "");
    total += applied[i];
  }
  // However the runners share the work, the counts must add up to one run of each migration. If
  // one does everything the others report 0, and a migration applied twice would push the sum too
  // high.
  EXPECT_EQ(total, migrations::Known().size());
  EXPECT_EQ(Recorded(db), AllRecorded());
}

namespace {

// Runs a program of the build in `cwd` and collects what it writes.
ProgramRun RunTool(const std::string& tool, const fs::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv{BuiltProgram(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(cwd, std::move(argv));
}

fs::path SettingsFor(const std::string& db) {
  std::string pattern = (fs::temp_directory_path() / "nookery-migrate-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  fs::create_directories(dir / "cmd" / "app");
  PgCluster& pg = PgCluster::Shared();
  std::ofstream(dir / ".env") << "APP_PORT=0\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=" << db
                              << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='" << pg.password()
                              << "'\nJWT_SECRET_KEY=k\nJWT_LIFETIME=3600\n";
  return dir;
}

}  // namespace

TEST(Migrations, AdminMigrateAndServiceRefusal) {
  PgCluster& pg = PgCluster::Shared();
  std::string db = pg.CreateDatabase(false);
  fs::path dir = SettingsFor(db);

  ProgramRun first = RunTool("nookery-admin", dir / "cmd" / "app", {"migrate"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("applied " + migrations::Label(migrations::Known().front())), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("schema at version " + std::to_string(migrations::LatestKnown())), std::string::npos);
  // This run gets the settings by an explicit path instead. The schema is already current, so it
  // must succeed and print no applied line.
  ProgramRun second = RunTool("nookery-admin", dir, {"migrate", "-config", (dir / ".env").string()});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("applied"), std::string::npos) << second.out;

  // A database a newer build has upgraded: the service says so and ends before it listens.
  pg.Psql(db, "INSERT INTO schema_migrations (version, name) VALUES (9999, 'from_the_future')");
  ProgramRun service = RunTool("nookery", dir / "cmd" / "app", {});
  EXPECT_EQ(service.status, 1);
  EXPECT_NE(service.err.find("newer than this build knows"), std::string::npos) << service.err;
  ProgramRun admin = RunTool("nookery-admin", dir / "cmd" / "app", {"migrate"});
  EXPECT_EQ(admin.status, 1);
  EXPECT_NE(admin.err.find("newer than this build knows"), std::string::npos) << admin.err;

  // An unknown command has its own status, 2, apart from the 1 of a refused migration, and the
  // message has to mention migrate.
  ProgramRun unknown = RunTool("nookery-admin", dir / "cmd" / "app", {"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("migrate"), std::string::npos) << unknown.err;
  fs::remove_all(dir);
}

// The service itself brings an empty database up to date before it listens.
TEST(Migrations, ServiceAppliesThemAtStart) {
  PgCluster& pg = PgCluster::Shared();
  std::string db = pg.CreateDatabase(false);
  fs::path dir = SettingsFor(db);
  const uint16_t port = FreePort();
  // SettingsFor has already written APP_PORT=0, so the key now stands twice and the test relies on
  // the later line being the one used.
  std::ofstream(dir / ".env", std::ios::app) << "APP_PORT=" << port << "\n";

  Child service({.cwd = dir / "cmd" / "app", .argv = {BuiltProgram("nookery")}});
  // The service migrates before it listens, so an open port means the record is complete and can
  // be read without a further wait. The result is kept in a variable so that the service is
  // stopped before the checks, also when the 30 seconds run out.
  const bool listening = service.Await(port, std::chrono::seconds(30)) == Child::State::kListening;
  service.Kill();
  EXPECT_TRUE(listening);
  EXPECT_EQ(Recorded(db), AllRecorded());
  fs::remove_all(dir);
}

namespace {

std::string LoginToken(uint16_t port, const std::string& name, const std::string& password) {
  auto reply = SendHttp(port, "POST", "/api/v1/auth/login",
                        R"({"username":")" + name + R"(","password":")" + password + R"("})",
                        {{"Content-Type", "application/json"}});
  std::smatch token;
  EXPECT_TRUE(std::regex_search(reply.body, token, std::regex(R"re("token":"([^"]+)")re"))) << reply.body;
  return token.size() > 1 ? token[1].str() : "";
}

}  // namespace

// A database made as the nine tables alone, with a household in it: the service (or the admin
// tool before it) brings it to the latest version and then serves those rows, finds them,
// writes beside them and keeps user names distinct.
TEST(Migrations, ServiceServesTheNineTablesItAdopts) {
  struct Case {
    std::string name;
    std::string tables;
    bool admin_first;  // nookery-admin migrate before the service starts
  };
  const std::vector<Case> cases = {
      {"ids as the first migration makes them, adopted at start", kOriginalTables, false},
      {"ids as the first migration makes them, adopted by nookery-admin", kOriginalTables, true},
      {"ids from serial columns, adopted at start", OriginalTables("serial", "integer"), false},
  };
  auto hash = nookery::services::auth::Auth(nullptr).GeneratePasswordHash("alice's password");
  ASSERT_TRUE(hash) << hash.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgCluster& pg = PgCluster::Shared();
    std::string db = pg.CreateDatabase(false);
    pg.Psql(db, c.tables);
    pg.Psql(db, std::string(kHousehold) + "UPDATE \"user\" SET password = '" + *hash + "' WHERE username = 'alice'");
    fs::path dir = SettingsFor(db);
    const uint16_t port = FreePort();
    std::ofstream(dir / ".env", std::ios::app) << "APP_PORT=" << port << "\n";

    if (c.admin_first) {
      ProgramRun migrate = RunTool("nookery-admin", dir / "cmd" / "app", {"migrate"});
      EXPECT_EQ(migrate.status, 0) << migrate.err;
      EXPECT_NE(migrate.out.find("adopted the nine tables"), std::string::npos) << migrate.out;
      EXPECT_NE(migrate.out.find("applied " + migrations::Label(migrations::Known().front())), std::string::npos)
          << migrate.out;
    }
    Child service({.cwd = dir / "cmd" / "app", .argv = {BuiltProgram("nookery")}, .err = dir / "service.err"});
    ASSERT_EQ(service.Await(port, std::chrono::seconds(30)), Child::State::kListening)
        << FileText(dir / "service.err");
    EXPECT_EQ(Recorded(db), AllRecorded());

    const std::string token = LoginToken(port, "alice", "alice's password");
    const HeaderList auth = {{"Authorization", "Bearer " + token}};
    struct Read {
      std::string target;
      std::vector<std::string> holds;
    };
    const std::vector<Read> reads = {
        {"/api/v1/places", {"\"Flat\"", "\"Kitchen\"", "\"Hall\"", "\"Drawer «левый»\""}},
        {"/api/v1/things/place/4", {"\"Drill\"", "Bosch, 18 V"}},
        {"/api/v1/things/1", {"\"Drill\"", "\"place_id\":4"}},
        {"/api/v1/tags", {"\"tools\"", "\"garden\""}},
        {"/api/v1/tags/thing/2", {"\"tools\"", "\"garden\""}},
        {"/api/v1/images/thing/1", {"/files/b.png", "/files/c.png"}},
        {"/api/v1/things/notifications/3", {"2026-01-02"}},
        {"/api/v1/search?q=%D0%B4%D1%80%D0%B5%D0%BB%D1%8C", {"\"Дрель\""}},
        {"/api/v1/search?q=drill", {"\"Drill\""}},
    };
    for (const Read& read : reads) {
      SCOPED_TRACE(read.target);
      HttpReply reply = SendHttp(port, "GET", read.target, {}, auth);
      EXPECT_EQ(reply.status, 200) << reply.body;
      for (const auto& text : read.holds) EXPECT_NE(reply.body.find(text), std::string::npos) << reply.body;
    }

    // New rows take keys after the old ones and are found at once.
    HeaderList json = auth;
    json.emplace_back("Content-Type", "application/json");
    HttpReply added = SendHttp(port, "POST", "/api/v1/things", R"({"title":"Ladder","place_id":3})", json);
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_NE(added.body.find("\"id\":4"), std::string::npos) << added.body;
    HttpReply found = SendHttp(port, "GET", "/api/v1/search?q=ladd", {}, auth);
    EXPECT_NE(found.body.find("\"Ladder\""), std::string::npos) << found.body;
    HttpReply details = SendHttp(port, "PUT", "/api/v1/things/4/details", R"({"serial_number":"LX-2041"})", json);
    EXPECT_EQ(details.status, 200) << details.body;
    HttpReply by_serial = SendHttp(port, "GET", "/api/v1/search?q=LX-2041", {}, auth);
    EXPECT_NE(by_serial.body.find("\"Ladder\""), std::string::npos) << by_serial.body;

    // A name that is taken stays taken.
    HttpReply twice = SendHttp(port, "POST", "/api/v1/users", R"({"username":"bob","password":"another password"})",
                               json);
    EXPECT_NE(twice.status, 200) << twice.body;
    EXPECT_EQ(pg.Psql(db, "SELECT count(*) FROM \"user\" WHERE username = 'bob'"), "1\n");
    service.Kill();
    fs::remove_all(dir);
  }
}

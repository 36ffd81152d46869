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
#include <string>
#include <thread>
#include <vector>

#include "internal/services/migrations/migrations.hpp"
#include "tests/harness/process.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
namespace migrations = nookery::services::migrations;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::FreePort;
using nookery::testing::PgCluster;
using nookery::testing::ProgramRun;
using nookery::testing::RunProgram;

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

// Filled at the first version, recorded by the runner or (as before migrations were recorded)
// not at all, then upgraded through every migration: every row is still there.
TEST(Migrations, UpgradeKeepsEveryRow) {
  for (bool unrecorded : {false, true}) {
    SCOPED_TRACE(unrecorded ? "unrecorded first version" : "recorded first version");
    PgCluster& pg = PgCluster::Shared();
    std::string db = pg.CreateDatabase(false);
    if (unrecorded) {
      // The SQL goes through psql and not through the runner, so the tables exist but nothing
      // notes which version they are.
      pg.Psql(db, std::string(migrations::Known().front().sql));
    } else {
      // first(1) passes a list holding only the first migration, which stops the runner at version
      // 1.
      auto first = migrations::Apply(pg.ConnectionString(db), migrations::Known().first(1));
      ASSERT_TRUE(first) << first.error().message();
      EXPECT_EQ(first->applied, std::vector<std::string>{migrations::Label(migrations::Known().front())});
    }
    pg.Psql(db, std::string(kHousehold));
    auto columns = FirstVersionColumns(db);
    auto before = Snapshot(db, columns);
    // Both ways of getting here must read as version 1, so the unrecorded tables are recognised
    // before anything is applied. The fallback -1 makes an error differ from every real version.
    EXPECT_EQ(migrations::RecordedVersion(pg.ConnectionString(db)).value_or(-1), 1);

    auto upgraded = migrations::Apply(pg.ConnectionString(db));
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    EXPECT_EQ(upgraded->adopted, unrecorded);
    // before reports what was on record, so the unrecorded database gives 0 here although
    // RecordedVersion answered 1 for it above.
    EXPECT_EQ(upgraded->before, unrecorded ? 0 : 1);
    EXPECT_EQ(upgraded->after, migrations::LatestKnown());
    // The first migration is missing from the list in both cases: it was either recorded already
    // or adopted, and running it again would meet tables that exist.
    EXPECT_EQ(upgraded->applied.size(), migrations::Known().size() - 1);
    EXPECT_EQ(Recorded(db), AllRecorded());
    EXPECT_EQ(Snapshot(db, columns), before);

    // Nothing left to do the second time.
    auto again = migrations::Apply(pg.ConnectionString(db));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->applied.empty());
    EXPECT_FALSE(again->adopted);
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
  // The first known version is 1, so the record with version 0 is older than all of them.
  // Comparing the highest recorded version with the latest known one would miss it; the runner has
  // to check that it knows what is recorded. The third case has two of the first version's tables,
  // too few to adopt and too many to count as empty.
  const std::vector<Case> cases = {
      {"newer", "INSERT INTO schema_migrations (version, name) VALUES (9999, 'from_the_future')", "newer than this build"},
      {"unknown older", "INSERT INTO schema_migrations (version, name) VALUES (0, 'not_ours')", "does not know"},
      {"some tables only", "EMPTY CREATE TABLE place (id bigint); CREATE TABLE \"user\" (id bigint)", "not all nine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string db = pg.CreateDatabase(!c.setup.starts_with("EMPTY"));
    // substr(6) drops the five letters of EMPTY and the blank after them, leaving plain SQL for
    // psql.
    pg.Psql(db, c.setup.starts_with("EMPTY") ? c.setup.substr(6) : c.setup);
    const std::string state =
        "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables WHERE table_schema = "
        "'public'";
    // Taken after the setup, so it holds what the setup made. In the third case the comparison
    // below also fails if the runner leaves its own schema_migrations table behind.
    std::string tables = pg.Psql(db, state);
    auto outcome = migrations::Apply(pg.ConnectionString(db));
    ASSERT_FALSE(outcome);
    // Looks for a part of the message only, so the rest of the wording may change.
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
  // mkdtemp writes the final name over the six X characters, so it needs a writable string and not
  // a literal.
  std::string pattern = (fs::temp_directory_path() / "nookery-migrate-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  // The programs are started in cmd/app while .env lies two levels up, so they have to find their
  // settings from there.
  fs::create_directories(dir / "cmd" / "app");
  PgCluster& pg = PgCluster::Shared();
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before a program reads it.
  std::ofstream(dir / ".env") << "APP_PORT=0\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=" << db
                              << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='" << pg.password()
                              << "'\nJWT_SECRET_KEY=k\n";
  // The caller owns the directory and removes it at the end of its test.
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

// The schema's functions find what they call whatever the session's search_path is. A backup's
// database.sql is replayed by plain psql, as an operator without nookery-admin would (pg_dump
// empties the path for the whole replay), and the search and writes run in a session whose path
// is empty.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/services/migrations/migrations.hpp"
#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/seed.hpp"

namespace fs = std::filesystem;
namespace migrations = nookery::services::migrations;
using nookery::testing::BuiltProgram;
using nookery::testing::PgCluster;
using nookery::testing::ProgramRun;
using nookery::testing::RunProgram;
using nookery::testing::Seed;
using nookery::testing::ServiceHarness;

namespace {

// Every row of every table, as text.
std::map<std::string, std::string> Rows(const std::string& db) {
  PgCluster& pg = PgCluster::Shared();
  std::map<std::string, std::string> rows;
  std::istringstream tables(pg.Psql(db, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"));
  for (std::string table; std::getline(tables, table);) {
    if (!table.empty()) rows[table] = pg.Psql(db, "SELECT t::text FROM public.\"" + table + "\" t ORDER BY 1");
  }
  return rows;
}

// What the service's search answers for `text`, in the session's own search_path or an empty one.
std::string Search(const std::string& db, const std::string& text, bool empty_path) {
  const std::string literal = Seed::Literal(text);
  return PgCluster::Shared().Psql(db, std::string(empty_path ? "SET search_path = ''; " : "") +
                                          "SELECT k, n, id, title, ref, path, tags FROM public.search_run(" + literal +
                                          ", " + literal + ", 20, false) ORDER BY k, n");
}

// A household whose rows reach every index expression: folded titles, descriptions, details.
void FillHousehold(const ServiceHarness& service) {
  const std::string token = service.CreateUser("alice", "alice's password");
  Seed seed(service.dbname());
  const int64_t flat = seed.Place("Flat");
  const int64_t kitchen = seed.Place("Kitchen", flat);
  const int64_t drawer = seed.Place("Ящик «левый»", kitchen);
  const int64_t drill = seed.Thing(drawer, "Дрель", "Bosch, 18 V");
  const int64_t saw = seed.Thing(kitchen, "Säge", "");
  seed.Thing(flat, "Tape measure", "5 m");
  const int64_t tools = seed.Tag("tools");
  seed.Attach(drill, tools);
  seed.Attach(saw, tools);
  seed.Reminder(drill, "'2027-02-01 09:00+00'");
  const std::pair<int64_t, std::string> details[] = {
      {drill, R"({"serial_number":"SN-7741","model":"GSR 18V","fields":[{"name":"colour","value":"green"}]})"},
      {saw, R"({"model":"Fuchsschwanz","price":"12.50","currency":"EUR"})"},
  };
  for (const auto& [id, body] : details) {
    auto reply = service.Json("PUT", "/api/v1/things/" + std::to_string(id) + "/details", body, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
}

fs::path MakeScratch() {
  std::string pattern = (fs::temp_directory_path() / "nookery-replay-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

}  // namespace

TEST(DumpReplay, PlainPsqlReplaysABackupsDatabase) {
  ServiceHarness service;
  FillHousehold(service);
  PgCluster& pg = PgCluster::Shared();

  // The harness runs in the service's cmd/app directory, where nookery-admin finds its settings.
  ProgramRun backup = RunProgram(fs::current_path(), {BuiltProgram("nookery-admin"), "backup"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  std::smatch written;
  ASSERT_TRUE(std::regex_search(backup.out, written, std::regex(R"(backup written to (\S+\.tar\.gz))"))) << backup.out;

  const fs::path scratch = MakeScratch();
  ProgramRun unpacked =
      RunProgram(scratch, {"/usr/bin/tar", "-xzf", written[1].str(), "-C", scratch.string(), "database.sql"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const std::string replayed = pg.CreateDatabase(false);
  // Debian's psql, as an operator types it.
  ProgramRun replay = RunProgram(scratch, {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                           pg.ConnectionString(replayed), "-f", (scratch / "database.sql").string()});
  ASSERT_EQ(replay.status, 0) << replay.err;

  EXPECT_EQ(Rows(replayed), Rows(service.dbname()));
  EXPECT_EQ(migrations::RecordedVersion(pg.ConnectionString(replayed)).value_or(-1), migrations::LatestKnown());
  // Found by folded title, by a misspelling, by place, by tag, by description and by details.
  for (const std::string text : {"дрель", "sage", "дрел", "ящик", "tools", "bosch", "sn-7741", "green", "fuchs"}) {
    SCOPED_TRACE(text);
    const std::string found = Search(service.dbname(), text, false);
    EXPECT_NE(found, "") << "the household should hold something for this text";
    EXPECT_EQ(Search(replayed, text, false), found);
    EXPECT_EQ(Search(replayed, text, true), found);
  }
  fs::remove_all(scratch);
}

// Writes fire the trigger that collects words and fill every index expression; in a session
// whose path is empty they still work, and the search finds what they wrote.
TEST(DumpReplay, WritesAndSearchesNeedNoSearchPath) {
  PgCluster& pg = PgCluster::Shared();
  const std::string db = pg.CreateDatabase(true);
  pg.Psql(db, R"sql(
SET search_path = '';
INSERT INTO public.place (title) VALUES ('Garage');
WITH t AS (INSERT INTO public.thing (title, description) VALUES ('Schlagbohrmaschine', 'blau') RETURNING id)
INSERT INTO public.place_thing (place_id, thing_id) SELECT 1, id FROM t;
INSERT INTO public.thing_details (thing_id, serial_number) VALUES (1, 'HX-9');
UPDATE public.thing SET title = 'Schlagbohrmaschine Pro' WHERE id = 1;
)sql");
  EXPECT_EQ(pg.Psql(db, "SELECT string_agg(word, ',' ORDER BY word) FROM search_word"), "pro,schlagbohrmaschine\n");
  for (const std::string text : {"schlag", "schlagbohrmashine", "blau", "hx-9", "garage"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(Search(db, text, true).find("Schlagbohrmaschine Pro"), std::string::npos) << Search(db, text, true);
  }
}

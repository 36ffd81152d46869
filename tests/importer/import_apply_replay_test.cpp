// The import's apply step against a real database, over every input of the reader's fuzz corpus
// (fuzz/corpus/fuzz_import_parse, which fuzz campaigns grow) and a few crafted ones: a file the
// reader takes is written without a database error, each thing it read is made or refused as
// already recorded, no stored place is deeper than the limit, and a second import of the same
// file makes nothing. A fuzz run has no database, so this replay is where the apply step meets one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/services/db/db.hpp"
#include "internal/services/importer/importer.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

namespace db = nookery::db;
namespace imp = nookery::services::importer;
using nookery::testing::PgCluster;

struct Input {
  std::string name;
  std::string text;
};

std::vector<Input> Corpus() {
  const char* source = std::getenv("NOOKERY_SOURCE_DIR");
  const std::filesystem::path dir = std::filesystem::path(source ? source : ".") / "fuzz/corpus/fuzz_import_parse";
  std::vector<Input> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    inputs.push_back({entry.path().filename().string(), text.str()});
  }
  std::string deep = "title,place path\nKey,";
  for (int i = 0; i < 200; ++i) deep += (i ? " / " : "") + std::string("x");
  inputs.push_back({"200 levels of one title", deep + "\n,x / x\nKey,x / x\nKey,x / x\n"});
  inputs.push_back({"a cycle of parents",
                    R"({"places": [{"id": 1, "parent_id": 2, "title": "A"}, {"id": 2, "parent_id": 1, "title": "B"}],
                        "things": [{"title": "T", "place_id": 1}, {"title": "T", "place_id": 1}]})"});
  inputs.push_back({"titles PostgreSQL arrays must quote",
                    "kind,title,description,place_path,tags\nthing,\"{a,\"\"b\"\"}\",\\\\,NULL / \"x\\\\y\",NULL | {} | \\\n"
                    "tag,NULL,red,,\n"});
  return inputs;
}

struct ImportReplay : ::testing::Test {
  PgCluster& pg = PgCluster::Shared();
  std::string dbname = pg.CreateDatabase();
  std::shared_ptr<db::Pool> pool = [this] {
    auto opened = db::OpenPool({.conninfo = pg.ConnectionString(dbname)});
    if (!opened) ADD_FAILURE() << opened.error().message();
    return opened ? *opened : nullptr;
  }();

  // Imports the file in a transaction of its own, kept or not.
  nookery::Result<imp::Report> Import(const Input& input, imp::Kind kind, bool keep) {
    auto tx = pool->Begin(db::IsolationLevel::ReadCommitted);
    if (!tx) return std::unexpected(tx.error());
    auto report = imp::Import(*tx, input.text, kind, "Europe/Berlin", {.dry_run = !keep});
    if (report && keep) {
      if (auto error = tx->Commit()) return std::unexpected(*error);
    }
    return report;
  }
};

TEST_F(ImportReplay, EveryCorpusInputIsWrittenWithoutADatabaseErrorAndASecondImportMakesNothing) {
  ASSERT_NE(pool, nullptr);
  for (const Input& input : Corpus()) {
    for (imp::Kind kind : {imp::Kind::kCsv, imp::Kind::kJson}) {
      const std::string what = input.name + (kind == imp::Kind::kCsv ? " as CSV" : " as JSON");
      pg.Psql(dbname, "TRUNCATE place, thing, tag CASCADE");
      auto parsed = imp::Parse(input.text, kind, "Europe/Berlin");
      auto first = Import(input, kind, true);
      if (!parsed) {
        // A file the reader refuses as a whole is refused the same way, with nothing written.
        ASSERT_FALSE(first.has_value()) << what;
        EXPECT_EQ(first.error().http_status(), 400) << what;
        EXPECT_EQ(first.error().message(), parsed.error().message()) << what;
        continue;
      }
      ASSERT_TRUE(first.has_value()) << what << ": " << first.error().message();
      EXPECT_EQ(first->entries, parsed->entries) << what;
      EXPECT_EQ(first->things_made + (first->refused.count() - parsed->refused.size()), parsed->things.size()) << what;
      EXPECT_EQ(pg.Psql(dbname,
                        "WITH RECURSIVE p(id, depth) AS (SELECT id, 1 FROM place WHERE parent_id IS NULL "
                        "UNION SELECT c.id, p.depth + 1 FROM place c JOIN p ON c.parent_id = p.id WHERE p.depth <= 64) "
                        "SELECT coalesce(max(depth), 0) <= 64 FROM p"),
                "t\n")
          << what;
      EXPECT_EQ(pg.Psql(dbname, "SELECT count(*) FROM thing"), std::to_string(first->things_made) + "\n") << what;

      auto second = Import(input, kind, false);
      ASSERT_TRUE(second.has_value()) << what << ": " << second.error().message();
      EXPECT_EQ(second->places.size() + second->things_made + second->tags.size(), 0u) << what;
    }
  }
}

}  // namespace

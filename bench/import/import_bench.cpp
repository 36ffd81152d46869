// A spreadsheet of 10,000 lines imported into an empty database, against the same rows written
// one statement per row in one transaction (what an import without batching would send), in the
// same run on the same throwaway cluster. Each is repeated into a fresh database; the figures are
// the best and the worst of the repeats, and the ratio of the best ones.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/support.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/importer/importer.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using nookery::testing::PgCluster;
using Clock = std::chrono::steady_clock;
namespace db = nookery::db;
namespace imp = nookery::services::importer;
namespace bench = nookery::bench;

// Used both to build the spreadsheet and to check the import's count of things made, so the two
// cannot drift apart when it is changed.
constexpr int kLines = 10000;
constexpr int kRepeats = 3;

// Builds the CSV text in memory. The header line names the columns, and the same text serves every
// repeat.
std::string Spreadsheet() {
  std::string csv = "place path,title,description,tags\n";
  for (int i = 0; i < kLines; ++i) {
    csv += fmt::format("Flat {} / Room {} > Shelf {},Thing number {},\"A description, with a comma, of thing {}\",tag{}|tag{}\n",
                       i % 3, i % 10, i % 40, i, i, i % 20, (i + 7) % 20);
  }
  return csv;
}

// Creates a new database on each call, so no run meets the rows of an earlier one.
std::shared_ptr<db::Pool> FreshPool() {
  PgCluster& pg = PgCluster::Shared();
  return bench::OpenBenchPool(pg, pg.CreateDatabase(), 2);
}

// Returns the seconds for parsing, applying and committing together. The database and its pool are
// made before the clock starts and so do not count.
double ImportOnce(const std::string& csv) {
  auto pool = FreshPool();
  auto start = Clock::now();
  auto parsed = imp::Parse(csv, imp::Kind::kCsv);
  auto tx = pool->Begin(db::IsolationLevel::ReadCommitted);
  auto report = imp::Apply(*tx, *parsed);
  // The tests run from left to right: the commit is attempted only when the report is there and
  // its count is right. Commit gives a true value on failure.
  if (!report || report->things_made != static_cast<size_t>(kLines) || tx->Commit()) {
    std::fprintf(stderr, "import failed: %s\n", report ? "wrong count" : report.error().message().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same rows, one INSERT each: 120 places, 20 tags, then per thing its row, link and two tags.
double RowByRowOnce() {
  auto pool = FreshPool();
  auto start = Clock::now();
  auto tx = pool->Begin(db::IsolationLevel::ReadCommitted);
  std::vector<int64_t> tags;
  for (int t = 0; t < 20; ++t) {
    // The ids are kept in order of t, so that the loop over things can pick a tag by its
    // remainder.
    auto rows = tx->Query("INSERT INTO tag (title, style) VALUES ($1, 'blue') RETURNING id",
                          std::vector{db::Param::Text("tag" + std::to_string(t))});
    tags.push_back(*(*rows)[0].Int(0));
  }
  std::vector<int64_t> shelves(40);
  // Each shelf gets a flat and a room of its own, hence 40 x 3 places. A parent goes in first
  // because its child's row needs the id.
  for (int s = 0; s < 40; ++s) {
    auto flat = tx->Query("INSERT INTO place (title) VALUES ($1) RETURNING id", std::vector{db::Param::Text("F")});
    auto room = tx->Query("INSERT INTO place (parent_id, title) VALUES ($1, 'R') RETURNING id",
                          std::vector{db::Param::Int(*(*flat)[0].Int(0))});
    auto shelf = tx->Query("INSERT INTO place (parent_id, title) VALUES ($1, 'S') RETURNING id",
                           std::vector{db::Param::Int(*(*room)[0].Int(0))});
    shelves[s] = *(*shelf)[0].Int(0);
  }
  // Four statements per thing, so 40,000 here and 40,140 with the places and tags. Thing 45 goes
  // to shelves[5] with tags[5] and tags[12].
  for (int i = 0; i < kLines; ++i) {
    auto thing = tx->Query("INSERT INTO thing (title, description) VALUES ($1, $2) RETURNING id",
                           std::vector{db::Param::Text("Thing number " + std::to_string(i)), db::Param::Text("d")});
    int64_t id = *(*thing)[0].Int(0);
    (void)tx->Query("INSERT INTO place_thing (thing_id, place_id) VALUES ($1, $2)",
                    std::vector{db::Param::Int(id), db::Param::Int(shelves[i % 40])});
    (void)tx->Query("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)",
                    std::vector{db::Param::Int(id), db::Param::Int(tags[i % 20])});
    (void)tx->Query("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)",
                    std::vector{db::Param::Int(id), db::Param::Int(tags[(i + 7) % 20])});
  }
  // The commit falls inside the timed span, as it does in ImportOnce, so both figures include it.
  if (tx->Commit()) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string csv = Spreadsheet();
  std::vector<double> batched, row_by_row;
  // The two ways take turns, so a slow spell of the machine is less likely to fall on one of them
  // alone.
  for (int r = 0; r < kRepeats; ++r) {
    batched.push_back(ImportOnce(csv));
    row_by_row.push_back(RowByRowOnce());
  }
  auto [bmin, bmax] = std::minmax_element(batched.begin(), batched.end());
  auto [rmin, rmax] = std::minmax_element(row_by_row.begin(), row_by_row.end());
  std::printf("import of %d lines (%zu KiB of CSV): %.2f s best, %.2f s worst of %d (target: under 10 s)\n", kLines,
              csv.size() / 1024, *bmin, *bmax, kRepeats);
  std::printf("the same rows one statement each:  %.2f s best, %.2f s worst\n", *rmin, *rmax);
  // Divides the two shortest times: 8 s row by row against 2 s for the import prints 4.0x.
  std::printf("ratio row-by-row / import: %.1fx\n", *rmin / *bmin);
  return 0;
}

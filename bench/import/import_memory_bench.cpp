// What an import costs in memory and time for the inputs that once exhausted the machine: a
// 1,000,000-line spreadsheet (read in batches as the service and nookery-admin read it, against the
// whole file parsed first), the largest count of lines a 4 MiB request can carry, one line with a
// deep place path, and a JSON chain of 4,000 places. Each case runs in a child process of its own
// against a fresh database of one throwaway cluster, as a dry run; the figure is the child's peak
// resident size beyond what it held before the import started (the input included there), with
// the peak reset first (/proc/self/clear_refs), so that building the input does not count.
//
//   import_memory_bench [--lines N]   N: the spreadsheet's lines (default 1,000,000)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// VmRSS or VmHWM of this process in KiB, from /proc/self/status.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string_view(field).size() + 1);
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Spreadsheet(int lines) {
  std::string csv = "place path,title,description,tags\n";
  csv.reserve(static_cast<size_t>(lines) * 96);
  for (int i = 0; i < lines; ++i) {
    csv += fmt::format("Flat {} / Room {} > Shelf {},Thing number {},\"A description, with a comma, of thing {}\",tag{}|tag{}\n",
                       i % 3, i % 10, i % 40, i, i, i % 20, (i + 7) % 20);
  }
  return csv;
}

// As many lines as a request's 4 MiB can carry: a one-letter thing in a one-letter place each.
std::string TinyLines() {
  std::string csv = "title,place path\n";
  while (csv.size() + 4 <= 4 * 1024 * 1024) csv += "a,b\n";
  return csv;
}

// As many refused lines as 4 MiB can carry: a title without a place each.
std::string RefusedLines() {
  std::string csv = "title,place path\n";
  while (csv.size() + 3 <= 4 * 1024 * 1024) csv += "a,\n";
  return csv;
}

// One line whose place path has `levels` levels of `width`-letter titles.
std::string DeepLine(size_t levels, size_t width) {
  std::string csv = "title,place path\nKey,";
  for (size_t i = 0; i < levels; ++i) {
    if (i > 0) csv += " / ";
    csv += std::string(width, static_cast<char>('a' + i % 26));
  }
  return csv + "\n";
}

std::string JsonChain(int places) {
  std::string json = R"({"places": [)";
  for (int id = 1; id <= places; ++id) {
    json += fmt::format(R"({}{{"id": {}, "parent_id": {}, "title": "Level {}"}})", id > 1 ? ",\n" : "", id,
                        id == 1 ? std::string("null") : std::to_string(id - 1), id);
  }
  return json + "]}";
}

enum class Way {
  kBatches,       // imp::Import, the report listing every thing, and the answer's JSON (the API)
  kBatchesCount,  // imp::Import with counts only (nookery-admin import without --json)
  kWholeParse,    // imp::Parse of the whole file, as the former way read it before writing anything
};

struct Case {
  std::string name;
  std::function<std::string()> input;
  imp::Kind kind;
  Way way;
};

// In the child: builds the input, then imports it in a dry run and prints one line.
[[noreturn]] void RunCase(const Case& c, const std::string& dbname) {
  const std::string text = c.input();
  PgCluster& pg = PgCluster::Shared();
  auto pool = bench::OpenBenchPool(pg, dbname, 1);
  const long before = StatusKiB("VmRSS:");
  ResetPeak();
  const auto start = Clock::now();
  auto tx = pool->Begin(db::IsolationLevel::ReadCommitted);
  size_t answer = 0, things = 0, refused = 0;
  nookery::Result<imp::Report> report;
  if (c.way == Way::kWholeParse) {
    auto parsed = imp::Parse(text, c.kind);
    if (!parsed) report = std::unexpected(parsed.error());
    else report = imp::Report{.things_made = parsed->things.size()};
  } else {
    report = imp::Import(*tx, text, c.kind, "UTC", {.list_things = c.way == Way::kBatches, .dry_run = true});
  }
  if (report) {
    things = report->things_made;
    refused = report->refused.count();
    if (c.way == Way::kBatches) answer = imp::ToJson(std::move(*report)).size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = StatusKiB("VmHWM:");
  if (!report) {
    std::printf("%-52s failed: %s\n", c.name.c_str(), report.error().message().c_str());
    std::fflush(stdout);
    _exit(1);
  }
  std::printf("%-52s %7.1f MiB input  %7.1f MiB beyond it  %6.2f s  %zu things, %zu refused%s\n", c.name.c_str(),
              text.size() / 1048576.0, (peak - before) / 1024.0, seconds, things, refused,
              answer ? fmt::format(", answer {:.1f} MiB", answer / 1048576.0).c_str() : "");
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 1'000'000;
  bench::Args args(argc, argv, "import_memory_bench [--lines N]");
  while (args.Next()) {
    if (args.Is("--lines")) lines = args.Int();
    else return args.Fail();
  }
  const std::string spreadsheet = fmt::format("{}-line spreadsheet", lines);
  const std::vector<Case> cases = {
      {spreadsheet + ", in batches (nookery-admin)", [lines] { return Spreadsheet(lines); }, imp::Kind::kCsv, Way::kBatchesCount},
      {spreadsheet + ", in batches, every thing listed", [lines] { return Spreadsheet(lines); }, imp::Kind::kCsv, Way::kBatches},
      {spreadsheet + ", parsed whole (the former way)", [lines] { return Spreadsheet(lines); }, imp::Kind::kCsv, Way::kWholeParse},
      {"4 MiB of one-letter lines (a request's most)", TinyLines, imp::Kind::kCsv, Way::kBatches},
      {"4 MiB of refused lines", RefusedLines, imp::Kind::kCsv, Way::kBatches},
      {"32 KB line, 8,000 levels (refused)", [] { return DeepLine(8000, 1); }, imp::Kind::kCsv, Way::kBatches},
      {"64 KB line, 16,000 levels (refused)", [] { return DeepLine(16000, 1); }, imp::Kind::kCsv, Way::kBatches},
      {"64 KB line, 64 levels of 1,000 letters", [] { return DeepLine(64, 1000); }, imp::Kind::kCsv, Way::kBatches},
      {"JSON chain of 4,000 places", [] { return JsonChain(4000); }, imp::Kind::kJson, Way::kBatches},
  };
  PgCluster& pg = PgCluster::Shared();
  int failed = 0;
  for (const Case& c : cases) {
    const std::string dbname = pg.CreateDatabase();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) RunCase(c, dbname);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  std::printf("goal: at most 64 MiB beyond the input, the answer's own text aside (what its lines make it)\n");
  return failed == 0 ? 0 : 1;
}

// Endpoints that read (and one that writes) the database, under wrk, against pgbench running the
// plainest statements that give the endpoint's rows (the service's own where they are that; their
// rows checked equal to the service's answers first), as one transaction, with the same clients,
// on the same throwaway cluster, in alternating slices (service, pgbench -M extended, pgbench -M
// prepared, and again), medians printed. Loopback only; every run is bounded.
//
//   api_bench [--quick] [--seconds S] [--rounds R] [--clients 16,64] [--only TEXT] [--mode both|pinned|shared]
//
// Two modes, each with a cluster of its own: cores pinned (wrk and pgbench 0-2, service 3-6,
// PostgreSQL 7-10) and cores shared (the whole run on 0-10, nothing pinned further). Printed per
// row: answers/s of the service, transactions/s of pgbench in both modes, the ratios, and the CPU
// spent per answer by the service and per transaction by the pgbench client. See bench/README.md.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/api/answers.hpp"
#include "bench/support/service/service.hpp"
#include "bench/support/support.hpp"
#include "internal/repositories/place_repository.hpp"
#include "internal/repositories/tag_repository.hpp"
#include "internal/repositories/thing_repository.hpp"
#include "internal/repositories/user_repository.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using namespace nookery;
using testing::PgCluster;
using bench::Statement;
using bench::Vars;
using bench::ScriptOf;
using bench::AnswerLines;
using bench::ReferenceLines;
using bench::WithoutThingIds;
using bench::Difference;

struct Options {
  int seconds = 2;  // per slice
  int rounds = 3;   // slices per side
  std::vector<int> clients{16, 64};
  std::string only;
  std::string mode = "both";
  // The service's I/O threads; -1: one per service core when pinned (4), and the service's own
  // default when shared (one per core it may run on, 11), as a household's service would have.
  int io_threads = -1;
};

constexpr const char* kUsage =
    "api_bench [--quick (1 s slices, one round)] [--seconds S (1..10, per slice)] [--rounds R (1..9)]\n"
    "          [--clients 16,64] [--only TEXT] [--mode both|pinned|shared]\n"
    "          [--io-threads N (1..64; default 4 pinned, one per core shared)]\n";

// Cores for the load generators (wrk, pgbench), the service and PostgreSQL. Empty when shared, or
// on a machine too small to split.
struct CoreSplit {
  std::string load, service, db;
  bool pinned() const { return !load.empty(); }
};

constexpr const char* kSharedCpus = "0-10";

CoreSplit g_cores;
const std::string g_token_key = bench::RandomHex(32);
std::vector<int> g_load_cpus, g_service_cpus, g_db_cpus;

std::string LoadPrefix() { return g_cores.pinned() ? "taskset -c " + g_cores.load + " " : ""; }
// One wrk thread and one pgbench thread per load core when they are pinned.
int LoadThreads(int conns) {
  const int cores = g_cores.pinned() ? static_cast<int>(g_load_cpus.size()) : 4;
  return conns < cores ? conns : cores;
}

double BusyOf(const std::vector<int>& cpus) { return cpus.empty() ? 0 : bench::BusySeconds(cpus); }

// What one slice of one side gave.
struct Slice {
  double rate = 0;
  double count = 0;     // answers or transactions
  double us_cores = 0;  // µs of the side's cores per answer or transaction (pinned mode only)
  double us_own = 0;    // µs of its own process(es) per answer or transaction
  double us_db = 0;     // µs of PostgreSQL's cores per answer or transaction (pinned mode only)
  std::string note;
};

Slice RunWrk(uint16_t port, const std::string& token, const std::string& target, const std::string& lua, int conns,
             int seconds) {
  const std::string command =
      LoadPrefix() + fmt::format("wrk -t{} -c{} -d{}s -H 'Authorization: Bearer {}' {} http://127.0.0.1:{}{} 2>&1",
                                 LoadThreads(conns), conns, seconds, token, lua.empty() ? "" : "-s " + lua, port,
                                 target);
  const double busy = BusyOf(g_service_cpus), own = bench::ProcessCpuSeconds(), db = BusyOf(g_db_cpus);
  const auto out = bench::RunCommand(command);
  const double busy_spent = BusyOf(g_service_cpus) - busy, own_spent = bench::ProcessCpuSeconds() - own;
  const double db_spent = BusyOf(g_db_cpus) - db;
  Slice s;
  double answers = 0;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) {
    double v = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), " Requests/sec: %lf", &v) == 1) s.rate = v;
    if (std::sscanf(line.c_str(), " %lf requests in%n", &v, &used) == 1 && used > 0) answers = v;
    if (line.find("Non-2xx") != std::string::npos || line.find("Socket errors") != std::string::npos) {
      s.note += line + "; ";
    }
  }
  if (s.rate == 0) s.note += "wrk failed: " + out.text.substr(0, 200) + "; ";
  s.count = answers;
  if (answers > 0) {
    s.us_cores = busy_spent * 1e6 / answers;
    s.us_own = own_spent * 1e6 / answers;
    s.us_db = db_spent * 1e6 / answers;
  }
  return s;
}

// An answer checked against the reference before the row is timed: the request, and the values
// the reference's variables take for it.
struct Case {
  std::string target{};
  Vars vars{};
};

struct Endpoint {
  std::string name{};
  std::string target{};                // the path wrk asks for (a wrk script may choose its own)
  std::string lua{};                   // wrk script (random ids, a POST), else empty
  std::string script{};                // the reference, as one pgbench transaction
  std::vector<std::string> defines{};  // pgbench -D for the script's fixed text values
  // The reference's statements, whose rows are checked against the service's answers (every case
  // below) before timing; the row is not timed when they differ.
  std::vector<Statement> reference{};
  std::vector<Case> cases{};
  std::string method = "GET", body{};  // of the checked requests
  bool adds = false;                   // each answer adds a thing: its id is left out of the check
  // The reference is the statements the service sends, so the table reads should match.
  bool same_statements = true;
};

// A row whose reference is checked: its script made from its statements.
Endpoint WithReference(Endpoint e, std::string_view sets) {
  e.script = ScriptOf(e.reference, sets);
  return e;
}

// A database, how it is filled, and the rows measured over it.
struct Dataset {
  std::string name;
  std::string load;
  std::vector<Endpoint> rows;
};

Slice RunPgbench(const std::string& dbname, const Endpoint& e, const char* mode, int conns, int seconds) {
  bench::PgbenchRun run;
  run.dbname = dbname;
  run.script = e.script;
  run.defines = e.defines;
  run.mode = mode;
  run.clients = conns;
  run.threads = LoadThreads(conns);
  run.seconds = seconds;
  run.prefix = LoadPrefix();
  const double busy = BusyOf(g_load_cpus), own = bench::ChildrenCpuSeconds(), db = BusyOf(g_db_cpus);
  const auto result = bench::RunPgbench(PgCluster::Shared(), run);
  const double busy_spent = BusyOf(g_load_cpus) - busy, own_spent = bench::ChildrenCpuSeconds() - own;
  const double db_spent = BusyOf(g_db_cpus) - db;
  Slice s;
  s.rate = result.tps;
  s.count = static_cast<double>(result.transactions);
  if (result.tps == 0) {
    // Its last lines say why (an error, or no transaction within the slice on a loaded machine).
    const std::string& out = result.output;
    s.note += fmt::format("pgbench -M {} failed: {}; ", mode, out.substr(out.size() > 300 ? out.size() - 300 : 0));
  }
  if (result.transactions > 0) {
    s.us_cores = busy_spent * 1e6 / static_cast<double>(result.transactions);
    s.us_own = own_spent * 1e6 / static_cast<double>(result.transactions);
    s.us_db = db_spent * 1e6 / static_cast<double>(result.transactions);
  }
  return s;
}

// Medians of a side's slices, and their spread: half the range against the median, in %.
struct Side {
  double rate = 0, us_cores = 0, us_own = 0, us_db = 0, spread = 0;
  std::string note;
};

Side Summarize(const std::vector<Slice>& slices) {
  std::vector<double> rates, cores, own, db;
  Side side;
  for (const auto& s : slices) {
    rates.push_back(s.rate);
    cores.push_back(s.us_cores);
    own.push_back(s.us_own);
    db.push_back(s.us_db);
    side.note += s.note;
  }
  side.rate = bench::Median(rates);
  side.us_cores = bench::Median(cores);
  side.us_own = bench::Median(own);
  side.us_db = bench::Median(db);
  if (side.rate > 0) side.spread = (bench::Percentile(rates, 1) - bench::Percentile(rates, 0)) / 2 / side.rate * 100;
  return side;
}

void PrintHeader() {
  std::printf("%-30s %5s %7s %-11s %10s %10s %10s %6s %6s | %7s %7s | %7s %7s %7s %7s | %-18s | %-9s | %s\n",
              "endpoint", "conns", "rows", "things", "service/s", "extended/s", "prepared/s", "/ext", "/prep", "svc us",
              "(own)", "ext us", "(own)", "prep us", "(own)", "pg us svc/ext/prep", "reads s/p",
              "spread % svc/ext/prep");
}

// Table reads (sequential and index scans of the schema's tables, as PostgreSQL counts them) per
// answer of the service and per pgbench transaction: equal when the script sends the endpoint's own
// statements, the guard's read of the token's user included whenever it is sent. Where the
// reference is plainer statements than the service's, they differ by design.
struct Census {
  double service = 0, pgbench = 0;
};

// A number psql printed (it ends its answer with a newline).
int64_t Count(const std::string& dbname, const std::string& sql) {
  return std::atoll(PgCluster::Shared().Psql(dbname, sql).c_str());
}

int64_t Things(const std::string& dbname) { return Count(dbname, "SELECT count(*) FROM thing"); }

// What a check found: the mean count of lines (things, tags, places) per answer, or why the
// answers differ.
struct Checked {
  double rows = 0;
  std::string differs;
};

// Every case of the row asked of the service and of the reference's statements.
Checked CheckAnswers(const bench::InProcessService& service, const std::string& dbname, const std::string& token,
                     const Endpoint& e) {
  Checked result;
  const testing::HeaderList headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  for (const Case& c : e.cases) {
    const auto reply = testing::SendHttp(service.port(), e.method, c.target, e.body, headers);
    std::string error;
    if (reply.status != 200) {
      error = fmt::format("the service answered {} {}", reply.status, reply.body.substr(0, 200));
    }
    auto ours = error.empty() ? AnswerLines(reply.body, error) : std::vector<std::string>();
    Vars vars = c.vars;
    for (const auto& d : e.defines) vars[d.substr(0, d.find('='))] = d.substr(d.find('=') + 1);
    auto theirs = error.empty() ? ReferenceLines(PgCluster::Shared(), dbname, e.reference, vars, error)
                                : std::vector<std::string>();
    if (error.empty() && e.adds) {
      ours = WithoutThingIds(std::move(ours));
      theirs = WithoutThingIds(std::move(theirs));
    }
    if (error.empty()) error = Difference(ours, theirs);
    if (!error.empty()) {
      result.differs = c.target + ": " + error;
      return result;
    }
    result.rows += static_cast<double>(theirs.size()) / static_cast<double>(e.cases.size());
  }
  return result;
}

void Compare(const bench::InProcessService& service, const std::string& dbname, const std::string& token,
             const Endpoint& e, const Census& reads, const Checked& checked, const Options& o) {
  for (int conns : o.clients) {
    const int64_t things_before = Things(dbname);
    // Every pooled connection open and its statements prepared before the first slice counts.
    RunWrk(service.port(), token, e.target, e.lua, conns, 1);
    std::vector<Slice> ours, extended, prepared;
    for (int r = 0; r < o.rounds; ++r) {
      ours.push_back(RunWrk(service.port(), token, e.target, e.lua, conns, o.seconds));
      extended.push_back(RunPgbench(dbname, e, "extended", conns, o.seconds));
      prepared.push_back(RunPgbench(dbname, e, "prepared", conns, o.seconds));
    }
    const Side a = Summarize(ours), b = Summarize(extended), c = Summarize(prepared);
    const int64_t things_after = Things(dbname);
    const std::string things = things_after == things_before ? fmt::format("{}", things_before)
                                                             : fmt::format("{}>{}", things_before, things_after);
    const std::string rows = e.reference.empty() ? "-" : fmt::format("{:.0f}", checked.rows);
    auto cores = [](double us) { return g_cores.pinned() ? fmt::format("{:7.1f}", us) : fmt::format("{:>7}", "-"); };
    const bool same = !e.same_statements ||
                      (reads.service > 0 && std::abs(reads.service - reads.pgbench) <= 0.15 * reads.pgbench);
    const std::string db = g_cores.pinned() ? fmt::format("{:.0f}/{:.0f}/{:.0f}", a.us_db, b.us_db, c.us_db) : "-";
    std::printf("%-30s %5d %7s %-11s %10.0f %10.0f %10.0f %6.2f %6.2f | %s %7.1f | %s %7.1f %s %7.1f | %-18s | "
                "%4.2f/%4.2f | %.0f/%.0f/%.0f  %s%s%s%s\n",
                e.name.c_str(), conns, rows.c_str(), things.c_str(), a.rate, b.rate, c.rate,
                b.rate > 0 ? a.rate / b.rate : 0.0,
                c.rate > 0 ? a.rate / c.rate : 0.0, cores(a.us_cores).c_str(), a.us_own, cores(b.us_cores).c_str(),
                b.us_own, cores(c.us_cores).c_str(), c.us_own, db.c_str(), reads.service, reads.pgbench, a.spread, b.spread,
                c.spread, same ? "" : "(reads differ by more than 15 %: other statements, or other plans) ", a.note.c_str(),
                b.note.c_str(), c.note.c_str());
    std::fflush(stdout);
  }
}

// 0 leaves the count to the service (one per core it may run on).
unsigned ServiceIoThreads(const Options& o) {
  if (o.io_threads > 0) return static_cast<unsigned>(o.io_threads);
  return g_cores.pinned() ? 4 : 0;
}

// The service over a fresh database with as many pooled connections and workers as the most
// clients, so it may hold as many statements in flight as pgbench does.
std::unique_ptr<bench::InProcessService> StartService(const std::string& dbname, const Options& o,
                                                      const std::string& web) {
  int most = 1;
  for (int c : o.clients) most = std::max(most, c);
  auto settings = bench::SettingsFor(PgCluster::Shared(), dbname);
  settings->jwt_secret_key = g_token_key;  // one key, so a token holds for every service of the run
  settings->db_max_open_conns = most;
  settings->db_max_idle_conns = most;
  app::Options app_options;
  app_options.static_files.root = web;
  http::ServerOptions server_options;
  server_options.io_threads = ServiceIoThreads(o);
  server_options.worker_threads = static_cast<unsigned>(most);
  return bench::InProcessService::Start(std::move(settings), std::move(app_options), server_options);
}

// A wrk script that asks for `prefix` followed by a random number in first..last.
std::string RandomIdScript(const std::string& prefix, int last, int first = 1) {
  return bench::TempFile(
      fmt::format("request = function()\n  return wrk.format(nil, \"{}\" .. math.random({}, {}))\nend\n", prefix,
                  first, last),
      ".lua");
}

std::string RandomId(int n) { return fmt::format("\\set id random(1, {})\n", n); }

// A statement of the service's with $n turned into :names[n-1].
std::string Sql(std::string_view sql, const std::vector<std::string>& names = {}) {
  std::string line = bench::PgbenchScript(sql, names);
  line.resize(line.size() - 2);  // the ";\n"
  return line;
}

// The plainest statements that give an endpoint's rows, where the service sends others.
namespace plain {

// The place :id and every place below it; UNION, so that a cycle of parent links ends.
#define NOOKERY_BENCH_SUBTREE                                                                         \
  "WITH RECURSIVE sub (id) AS (SELECT id FROM place WHERE id = :id UNION SELECT p.id FROM place p " \
  "JOIN sub ON p.parent_id = sub.id) "

// The things in the subtree, in the answer's order; and their tags, which the answer orders itself.
constexpr const char* kSubtreeThings = NOOKERY_BENCH_SUBTREE
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM sub "
    "JOIN place_thing pt ON pt.place_id = sub.id JOIN thing t ON t.id = pt.thing_id ORDER BY t.updated_at DESC";
constexpr const char* kSubtreeTags = NOOKERY_BENCH_SUBTREE
    "SELECT g.id, g.title, g.style, g.created_at, g.updated_at, tt.thing_id FROM sub "
    "JOIN place_thing pt ON pt.place_id = sub.id JOIN thing_tag tt ON tt.thing_id = pt.thing_id "
    "JOIN tag g ON g.id = tt.tag_id";

#undef NOOKERY_BENCH_SUBTREE

// Things whose title or description holds "about :n", with their place, newest first.
constexpr const char* kSearchAbout =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM thing t "
    "JOIN place_thing pt ON pt.thing_id = t.id WHERE t.title ILIKE ('%about ' || CAST(:n AS text) || '%') "
    "OR t.description ILIKE ('%about ' || CAST(:n AS text) || '%') ORDER BY t.updated_at DESC";

}  // namespace plain

// What of a statement's rows the answer carries, as the lines AnswerLines makes of it.
constexpr const char* kThingLines = "'thing', id, place_id, title, description";
constexpr const char* kThingTagLines = "'tag', thing_id, id, title, style";
constexpr const char* kTagLines = "'tag', '', id, title, style";
constexpr const char* kPlaceLines = "'place', id, coalesce(parent_id::text, ''), title";

// A case per value, its target `prefix` and the value.
std::vector<Case> CasesAt(const std::string& prefix, const std::string& name, const std::vector<int>& values) {
  std::vector<Case> cases;
  for (int v : values) cases.push_back({prefix + std::to_string(v), {{name, std::to_string(v)}}});
  return cases;
}

// A case per value of the variable in first..last.
std::vector<Case> CasesOver(const std::string& prefix, const std::string& name, int first, int last) {
  std::vector<int> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return CasesAt(prefix, name, values);
}

// Both ends and the middle of ids 1..1,000: a case per id would take longer than the row.
const std::vector<int> kSampleIds = {1, 2, 500, 999, 1000};

// Every scan of the schema's tables so far, as the sessions that ended have reported them.
int64_t TableReads(const std::string& dbname) {
  return Count(dbname, "SELECT coalesce(sum(coalesce(seq_scan, 0) + coalesce(idx_scan, 0)), 0) FROM pg_stat_user_tables");
}

// Until no other session is on the database: a session reports its counts when it ends.
void AwaitNoSessions(const std::string& dbname) {
  for (int i = 0; i < 200; ++i) {
    if (Count(dbname, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                      "pg_backend_pid()") == 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// One second of the service alone (a service of its own, closed afterwards), then one of pgbench.
Census CountReads(const std::string& dbname, const std::string& token, const Endpoint& e, const Options& o,
                  const std::string& web) {
  constexpr int kConns = 16;
  Census c;
  AwaitNoSessions(dbname);
  const int64_t before = TableReads(dbname);
  Slice ours;
  {
    auto service = StartService(dbname, o, web);
    if (!service) return c;
    ours = RunWrk(service->port(), token, e.target, e.lua, kConns, 1);
  }
  AwaitNoSessions(dbname);
  const int64_t middle = TableReads(dbname);
  const Slice theirs = RunPgbench(dbname, e, "extended", kConns, 1);
  AwaitNoSessions(dbname);
  const int64_t after = TableReads(dbname);
  if (ours.count > 0) c.service = static_cast<double>(middle - before) / ours.count;
  if (theirs.count > 0) c.pgbench = static_cast<double>(after - middle) / theirs.count;
  return c;
}

int RunDataset(const Dataset& d, const Options& o, const std::string& web) {
  std::vector<const Endpoint*> rows;
  for (const auto& e : d.rows) {
    if (o.only.empty() || e.name.find(o.only) != std::string::npos) rows.push_back(&e);
  }
  if (rows.empty()) return 0;
  PgCluster& cluster = PgCluster::Shared();
  const std::string dbname = cluster.CreateDatabase(true);
  cluster.Psql(dbname, d.load);
  cluster.Psql(dbname, "VACUUM ANALYZE");
  std::string counts = cluster.Psql(
      dbname,
      "SELECT format('%s places, %s things, %s place links, %s tags, %s tag links', (SELECT count(*) FROM place), "
      "(SELECT count(*) FROM thing), (SELECT count(*) FROM place_thing), (SELECT count(*) FROM tag), "
      "(SELECT count(*) FROM thing_tag))");
  while (!counts.empty() && counts.back() == '\n') counts.pop_back();
  std::printf("data: %s, a database of its own: %s\n", d.name.c_str(), counts.c_str());
  std::string token;
  {
    auto service = StartService(dbname, o, web);
    if (!service) return 1;
    token = service->AddUserWithToken("bench", bench::RandomHex(8));
  }
  if (token.empty()) {
    std::fprintf(stderr, "cannot add the bench user\n");
    return 1;
  }
  // Counted before the measured service opens its connections, so only ended sessions report.
  std::vector<Census> reads;
  for (const Endpoint* e : rows) reads.push_back(CountReads(dbname, token, *e, o, web));
  auto service = StartService(dbname, o, web);
  if (!service) return 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Endpoint& e = *rows[i];
    const Checked checked = e.reference.empty() ? Checked{} : CheckAnswers(*service, dbname, token, e);
    if (!checked.differs.empty()) {
      std::printf("%-30s not timed: the service and the reference give other rows (%s)\n", e.name.c_str(),
                  checked.differs.c_str());
      std::fflush(stdout);
      continue;
    }
    Compare(*service, dbname, token, e, reads[i], checked, o);
  }
  return 0;
}

int RunMode(const Options& o) {
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (o.mode == "pinned") {
    if (cpus >= 11) g_cores = {"0-2", "3-6", "7-10"};
  } else if (cpus >= 11 && !bench::PinTo(kSharedCpus)) {
    std::fprintf(stderr, "could not pin to %s\n", kSharedCpus);
  }
  g_load_cpus = bench::ParseCpus(g_cores.load);
  g_service_cpus = bench::ParseCpus(g_cores.service);
  g_db_cpus = bench::ParseCpus(g_cores.db);
  // PostgreSQL keeps the cores it was started on; the service's threads are made after the second pin.
  if (g_cores.pinned()) bench::PinTo(g_cores.db);
  PgCluster::Shared();
  if (g_cores.pinned()) bench::PinTo(g_cores.service);

  if (o.mode == "pinned") {
    if (g_cores.pinned()) {
      std::printf("\ncores pinned: wrk and pgbench %s, service %s, PostgreSQL %s\n", g_cores.load.c_str(),
                  g_cores.service.c_str(), g_cores.db.c_str());
    } else {
      std::printf("\ncores pinned: not split, %ld cores (11 needed)\n", cpus);
    }
  } else {
    std::printf("\ncores shared: the whole run on %s\n", cpus >= 11 ? kSharedCpus : "every core");
  }
  if (ServiceIoThreads(o) > 0) {
    std::printf("service: %u I/O threads\n", ServiceIoThreads(o));
  } else {
    std::printf("service: its default of one I/O thread per core it may run on\n");
  }
  std::printf("%ds slices, %d of each side in turn, medians; goals: /ext >= 1.0 and /prep >= 0.8 pinned, >= 0.8 "
              "shared; svc us per answer (its cores' busy time) <= 45 for one row, <= 90 for a 100-row list\n",
              o.seconds, o.rounds);
  PrintHeader();

  const std::string web = bench::TempFile("", "");
  ::unlink(web.c_str());
  std::filesystem::create_directories(web);
  using namespace repositories;
  const std::string place_lua = RandomIdScript("/api/v1/places/", 1000);
  const std::string thing_lua = RandomIdScript("/api/v1/things/", 1000);
  const std::string post_lua = bench::TempFile(
      "wrk.method = \"POST\"\n"
      "wrk.body = '{\"place_id\":1,\"title\":\"bench thing\",\"description\":\"d\"}'\n"
      "wrk.headers[\"Content-Type\"] = \"application/json\"\n",
      ".lua");
  const std::string subtree_lua = RandomIdScript("/api/v1/things/place/", 61, 32);
  const std::string search_lua = RandomIdScript("/api/v1/things/search/about%20", 99, 11);
  // One root with 999 places below it (place i under i / 2), a thing in each place, 20 tags with
  // two links per thing.
  const std::string household =
      "INSERT INTO place (title, parent_id) SELECT 'place ' || md5(i::text), CASE WHEN i = 1 THEN NULL ELSE i / 2 END"
      " FROM generate_series(1, 1000) i;"
      "INSERT INTO thing (title, description) SELECT 'thing ' || md5(i::text), 'about ' || i"
      " FROM generate_series(1, 1000) i;"
      "INSERT INTO place_thing (place_id, thing_id) SELECT 1 + (i % 1000), i FROM generate_series(1, 1000) i;"
      "INSERT INTO tag (title, style) SELECT 'tag ' || i, 'color' FROM generate_series(1, 20) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + (i % 20) FROM generate_series(1, 1000) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + ((i + 7) % 20) FROM generate_series(1, 1000) i;";
  Endpoint places{.name = "GET /places (100)",
                  .target = "/api/v1/places",
                  .reference = {{Sql(place_sql::kGetAll), kPlaceLines}},
                  .cases = {{"/api/v1/places", {}}}};
  Endpoint tree = places;
  tree.name = "GET /places/tree (1,000)";
  tree.target = tree.cases.front().target = "/api/v1/places/tree";
  Endpoint place{.name = "GET /places/:id",
                 .target = "/api/v1/places/1",
                 .lua = place_lua,
                 .reference = {{Sql(place_sql::kGet, {"id"}), kPlaceLines}},
                 .cases = CasesAt("/api/v1/places/", "id", kSampleIds)};
  Endpoint thing{.name = "GET /things/:id",
                 .target = "/api/v1/things/1",
                 .lua = thing_lua,
                 .reference = {{Sql(thing_sql::kGet, {"id"}), kThingLines}},
                 .cases = CasesAt("/api/v1/things/", "id", kSampleIds)};
  Endpoint check{.name = "GET /auth/check",
                 .target = "/api/v1/auth/check",
                 .defines = {"name=bench"},
                 .reference = {{Sql(user_sql::kGet, {"name"}), "'user', username"}},
                 .cases = {{"/api/v1/auth/check", {}}}};
  Endpoint whole_subtree{.name = "GET /things/place/1 (1,000)",
                         .target = "/api/v1/things/place/1",
                         .reference = {{plain::kSubtreeThings, kThingLines}, {plain::kSubtreeTags, kThingTagLines}},
                         .cases = {{"/api/v1/things/place/1", {{"id", "1"}}}},
                         .same_statements = false};
  // Places 32..61: five levels below each, 31 places with a thing each (62 and 63 have fewer).
  Endpoint place_subtree{.name = "GET /things/place/:id (31)",
                         .target = "/api/v1/things/place/32",
                         .lua = subtree_lua,
                         .reference = whole_subtree.reference,
                         .cases = CasesOver("/api/v1/things/place/", "id", 32, 61),
                         .same_statements = false};
  // "about n" for n in 11..99: the descriptions about n and n0..n9, 11 things.
  std::vector<Case> search_cases = CasesOver("/api/v1/things/search/about%20", "n", 11, 99);
  Endpoint search{.name = "GET /things/search/:s (11)",
                  .target = "/api/v1/things/search/about%2042",
                  .lua = search_lua,
                  .reference = {{plain::kSearchAbout, kThingLines}},
                  .cases = search_cases};
  Endpoint tags{.name = "GET /tags (20)",
                .target = "/api/v1/tags",
                .reference = {{Sql(tag_sql::kGetAll), kTagLines}},
                .cases = {{"/api/v1/tags", {}}}};
  Endpoint add{.name = "POST /things",
               .target = "/api/v1/things",
               .lua = post_lua,
               .defines = {"title=bench thing", "description=d"},
               .reference = {{"BEGIN"},
                             {Sql(thing_sql::kAdd, {"title", "description"}), "", "id"},
                             {Sql(place_thing_sql::kAdd, {"place", "id"})},
                             {"COMMIT"},
                             {Sql(thing_sql::kGet, {"id"}), kThingLines}},
               .cases = {{"/api/v1/things", {{"place", "1"}}}},
               .method = "POST",
               .body = R"({"place_id":1,"title":"bench thing","description":"d"})",
               .adds = true};
  const std::vector<Dataset> datasets = {
      {"100 places",
       "INSERT INTO place (title, parent_id) SELECT 'place ' || md5(i::text), NULL FROM generate_series(1, 100) i;",
       {WithReference(places, "")}},
      // Reads only: every row sees the data as loaded.
      {"1,000 places, 1,000 things",
       household,
       {
           WithReference(tree, ""),
           WithReference(place, RandomId(1000)),
           WithReference(thing, RandomId(1000)),
           WithReference(check, ""),
           WithReference(whole_subtree, "\\set id 1\n"),
           WithReference(place_subtree, "\\set id random(32, 61)\n"),
           WithReference(search, "\\set n random(11, 99)\n"),
           WithReference(tags, ""),
       }},
      // The writes on a household of their own, which they grow.
      {"1,000 places, 1,000 things, for the writes", household, {WithReference(add, "\\set place 1\n")}},
  };
  int status = 0;
  for (const auto& d : datasets) {
    if (RunDataset(d, o, web) != 0) status = 1;
  }
  for (const auto& f : {place_lua, thing_lua, post_lua, subtree_lua, search_lua}) ::unlink(f.c_str());
  std::filesystem::remove_all(web);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bench::Args args(argc, argv, kUsage);
  for (int positional = 0; args.Next();) {
    if (args.Is("--quick")) {
      o.seconds = 1;
      o.rounds = 1;
    } else if (args.Is("--seconds")) {
      o.seconds = args.Int();
    } else if (args.Is("--rounds")) {
      o.rounds = args.Int();
    } else if (args.Is("--clients")) {
      o.clients = args.Ints();
    } else if (args.Is("--only")) {
      o.only = args.Value();
    } else if (args.Is("--mode")) {
      o.mode = args.Value();
    } else if (args.Is("--io-threads")) {
      o.io_threads = args.Int();
    } else if (args.word().rfind("--", 0) != 0 && positional < 3) {
      // The older form: seconds, name filter, client counts.
      const std::string& a = args.word();
      if (positional == 0) o.seconds = std::atoi(a.c_str());
      if (positional == 1) o.only = a;
      if (positional == 2) o.clients = bench::ParseInts(a);
      ++positional;
    } else {
      return args.Fail();
    }
  }
  if (o.seconds < 1 || o.seconds > 10 || o.rounds < 1 || o.rounds > 9 || o.clients.empty() ||
      (o.mode != "both" && o.mode != "pinned" && o.mode != "shared") || o.io_threads == 0 || o.io_threads > 64) {
    return args.Fail();
  }
  for (int c : o.clients) {
    if (c > 256) return args.Fail();
  }
  if (std::system("command -v wrk >/dev/null") != 0) {
    std::fprintf(stderr, "wrk is missing\n");
    return 1;
  }
  if (o.mode != "both") return RunMode(o);
  // Each mode in a process of its own, so each has a cluster started on its own cores.
  int failed = 0;
  for (const char* mode : {"pinned", "shared"}) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      o.mode = mode;
      std::exit(RunMode(o));
    }
    int status = 1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed == 0 ? 0 : 1;
}

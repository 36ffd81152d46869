// Repository reads from N threads against pgbench sending the same statement with the same
// number of clients, in the same run on the same throwaway cluster; prints the ratio.
//
//   repository_bench [seconds per run, default 5]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "internal/repositories/repositories.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using nookery::testing::PgCluster;
using namespace nookery;

constexpr int kPlaces = 1000;
constexpr int kThings = 10000;

struct Read {
  const char* name;
  std::string pgbench_script;  // the same statement, its id drawn the same way
  std::function<bool(std::mt19937_64&)> call;
};

double RunRepository(const Read& read, int clients, int seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937_64 rng(c + 1);
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!read.call(rng)) failures.fetch_add(1);
        ++n;
      }
      total.fetch_add(n);
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failures > 0) std::fprintf(stderr, "%s: %lld failed calls\n", read.name, static_cast<long long>(failures.load()));
  return static_cast<double>(total.load()) / elapsed;
}

// pgbench's "tps = ..." line; 0 when it could not run.
double RunPgbench(const PgCluster& cluster, const std::string& dbname, const Read& read, int clients,
                  int seconds) {
  char script_path[] = "/tmp/nookery-bench-XXXXXX";
  int fd = ::mkstemp(script_path);
  if (fd < 0) return 0;
  ::close(fd);
  std::ofstream(script_path) << read.pgbench_script;
  ::setenv("PGPASSWORD", cluster.password().c_str(), 1);
  std::string cmd = fmt::format(
      "/usr/lib/postgresql/15/bin/pgbench -n -M extended -c {0} -j {0} -T {1} -f {2} -h {3} -p {4} -U {5} {6} 2>&1",
      clients, seconds, script_path, cluster.host(), cluster.port(), cluster.user(), dbname);
  double tps = 0;
  if (FILE* out = ::popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
      double v = 0;
      if (std::sscanf(line, "tps = %lf", &v) == 1) tps = v;
    }
    ::pclose(out);
  }
  ::unlink(script_path);
  return tps;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (seconds <= 0) seconds = 5;

  auto& cluster = PgCluster::Shared();
  std::string dbname = cluster.CreateDatabase();
  // A tree of ten roots, each place's parent among the earlier ones, things spread over it.
  cluster.Psql(dbname, fmt::format(
                           "INSERT INTO place (title, parent_id) SELECT 'place ' || i, "
                           "CASE WHEN i <= 10 THEN NULL ELSE (i / 10) END FROM generate_series(1, {0}) i;"
                           "INSERT INTO thing (title, description) SELECT 'thing ' || md5(i::text), '' "
                           "FROM generate_series(1, {1}) i;"
                           "INSERT INTO place_thing (place_id, thing_id) SELECT 1 + (i % {0}), i "
                           "FROM generate_series(1, {1}) i; ANALYZE;",
                           kPlaces, kThings));

  db::PoolSettings settings;
  settings.conninfo = cluster.ConnectionString(dbname);
  settings.max_open = 16;
  settings.max_idle = 16;
  auto pool = db::OpenPool(settings);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().message().c_str());
    return 1;
  }
  repositories::thingRepository things(*pool);
  repositories::placeRepository places(*pool);

  auto id_in = [](std::mt19937_64& rng, int n) { return static_cast<int64_t>(rng() % n) + 1; };
  const std::vector<Read> reads = {
      {"ThingRepository.Get",
       fmt::format("\\set id random(1, {})\n{};\n", kThings, repositories::thing_sql::kGet),
       [&](std::mt19937_64& rng) { return things.Get(id_in(rng, kThings)).has_value(); }},
      {"PlaceRepository.Get",
       fmt::format("\\set id random(1, {})\n{};\n", kPlaces, repositories::place_sql::kGet),
       [&](std::mt19937_64& rng) { return places.Get(id_in(rng, kPlaces)).has_value(); }},
      // A mid-level place: a subtree of a few places and their things.
      {"ThingRepository.GetAllByPlaceID",
       fmt::format("\\set id random(11, 100)\n{};\n", repositories::thing_sql::kGetAllByPlaceID),
       [&](std::mt19937_64& rng) { return things.GetAllByPlaceID(10 + id_in(rng, 90)).has_value(); }},
  };

  std::printf("%-34s %7s %12s %12s %7s\n", "read", "clients", "repo/s", "pgbench/s", "ratio");
  for (const Read& read : reads) {
    for (int clients : {1, 16}) {
      double ours = RunRepository(read, clients, seconds);
      // pgbench names its parameter :id where the repository binds $1.
      Read script = read;
      auto pos = script.pgbench_script.find("$1");
      if (pos != std::string::npos) script.pgbench_script.replace(pos, 2, ":id");
      double theirs = RunPgbench(cluster, dbname, script, clients, seconds);
      std::printf("%-34s %7d %12.0f %12.0f %7.2f\n", read.name, clients, ours, theirs,
                  theirs > 0 ? ours / theirs : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}

// Place and thing endpoints under wrk, against pgbench running the same handler's statements
// (its whole sequence as one script) with the same number of clients, in the same run on the
// same throwaway cluster. Loopback only; every run is bounded.
//
//   api_bench [seconds per run, 1..10, default 5] [endpoint name filter] [client counts, e.g. 1,16]
//
// Prints requests/s of the service, transactions/s of pgbench and their ratio.

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/repositories/place_repository.hpp"
#include "internal/repositories/tag_repository.hpp"
#include "internal/repositories/thing_repository.hpp"
#include "internal/http/server.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "internal/services/env/env.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using namespace nookery;
using testing::PgCluster;

// The whole service on a free port over a fresh database, with as many workers as the largest
// client count, so the service may hold as many statements in flight as pgbench does.
class Service {
 public:
  explicit Service(unsigned workers) {
    PgCluster& cluster = PgCluster::Shared();
    dbname_ = cluster.CreateDatabase(true);
    std::string pattern = (std::filesystem::temp_directory_path() / "nookery-api-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "web" / "files");
    {
      std::ofstream env(dir_ / ".env");
      env << "APP_PORT=''\nDB_HOST='" << cluster.host() << "'\nDB_PORT='" << cluster.port() << "'\nDB_NAME='"
          << dbname_ << "'\nDB_USER='" << cluster.user() << "'\nDB_PASSWORD='" << cluster.password()
          << "'\nDB_MAX_OPEN_CONNS='" << workers << "'\nDB_MAX_IDLE_CONNS='" << workers
          << "'\nJWT_SECRET_KEY='bench-" << dbname_ << "'\nJWT_LIFETIME='3600'\n";
    }
    auto env = services::env::Load((dir_ / ".env").string(),
                                   [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    if (!env) throw std::runtime_error("settings: " + env.error().message());
    auto container = service_provider::Build(*env);
    if (!container) throw std::runtime_error("container: " + container.error().message());
    container_ = *container;
    app::Options app_options;
    app_options.static_files.root = (dir_ / "web").string();
    app_ = app::Init(container_, std::move(app_options));
    http::ServerOptions options;
    options.io_threads = 4;
    options.worker_threads = workers;
    auto server = http::Listen("", *app_, options);
    if (!server) throw std::runtime_error(server.error().message());
    server_ = std::move(*server);
    runner_ = std::thread([this] { server_->Run(); });
  }
  ~Service() {
    server_->Stop();
    runner_.join();
    server_.reset();
    app_.reset();
    container_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  uint16_t port() const { return server_->port(); }
  const std::string& dbname() const { return dbname_; }
  void Psql(const std::string& sql) const { PgCluster::Shared().Psql(dbname_, sql); }
  std::string CreateUser(const std::string& name, const std::string& password) const {
    auto hash = container_->GetAuthService().GeneratePasswordHash(password);
    if (!hash || !container_->GetUserRepository().Add(name, *hash)) throw std::runtime_error("user");
    models::User user;
    user.username = name;
    auto token = container_->GetAuthService().GenerateToken(user);
    if (!token) throw std::runtime_error("token");
    return *token;
  }

 private:
  std::string dbname_;
  std::filesystem::path dir_;
  std::shared_ptr<const interfaces::ServiceProvider> container_;
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<http::Server> server_;
  std::thread runner_;
};

std::string TempFile(const std::string& content, const char* suffix) {
  std::string path = fmt::format("/tmp/nookery-api-bench-XXXXXX{}", suffix);
  int fd = ::mkstemps(path.data(), static_cast<int>(std::string_view(suffix).size()));
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream(path) << content;
  return path;
}

// Every $1.. of a repository statement replaced by what pgbench should send.
std::string Bind(std::string_view sql, const std::vector<std::string>& values) {
  std::string out(sql);
  for (std::size_t i = values.size(); i-- > 0;) {
    const std::string mark = "$" + std::to_string(i + 1);
    for (auto pos = out.find(mark); pos != std::string::npos; pos = out.find(mark, pos + values[i].size())) {
      out.replace(pos, mark.size(), values[i]);
    }
  }
  return out;
}

// Cores for the load generators (wrk, pgbench), the service and PostgreSQL, kept apart so that
// neither side of a comparison takes the other's cores. Empty on a machine too small to split.
struct CoreSplit {
  std::string load, service, db;
};

CoreSplit SplitCores() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 15) return {};
  return {"0-3", "4-8", "9-14"};
}

// Pins the calling process (and what it starts afterwards) to the cores "a-b".
void PinTo(const std::string& range) {
  if (range.empty()) return;
  int first = 0, last = 0;
  if (std::sscanf(range.c_str(), "%d-%d", &first, &last) != 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = first; c <= last; ++c) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

CoreSplit g_cores;

std::string LoadPrefix() { return g_cores.load.empty() ? "" : "taskset -c " + g_cores.load + " "; }

struct Outcome {
  double rate = 0;
  std::string note;
};

Outcome RunCommand(const std::string& cmd, const char* rate_prefix) {
  Outcome o;
  if (FILE* out = ::popen(cmd.c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
      double v = 0;
      if (std::sscanf(line, rate_prefix, &v) == 1) o.rate = v;
      std::string_view l(line);
      if (l.find("Non-2xx") != std::string_view::npos || l.find("Socket errors") != std::string_view::npos ||
          l.find("aborted") != std::string_view::npos) {
        o.note += std::string(l.substr(0, l.find('\n'))) + "; ";
      }
    }
    ::pclose(out);
  }
  return o;
}

Outcome RunWrk(const Service& h, const std::string& token, const std::string& target, int conns, int seconds,
               const std::string& lua) {
  const int threads = conns < 4 ? conns : 4;
  std::string cmd = LoadPrefix() + fmt::format("wrk -t{} -c{} -d{}s -H 'Authorization: Bearer {}' {} http://127.0.0.1:{}{} 2>&1",
                                threads, conns, seconds, token, lua.empty() ? "" : "-s " + lua, h.port(), target);
  return RunCommand(cmd, "Requests/sec: %lf");
}

Outcome RunPgbench(const std::string& dbname, const std::string& script, int clients, int seconds) {
  const PgCluster& cluster = PgCluster::Shared();
  const std::string path = TempFile(script, ".sql");
  ::setenv("PGPASSWORD", cluster.password().c_str(), 1);
  std::string cmd = LoadPrefix() + fmt::format(
      "/usr/lib/postgresql/15/bin/pgbench -n -M extended -c {0} -j {1} -T {2} -f {3} -h {4} -p {5} -U {6} {7} 2>&1",
      clients, clients < 4 ? clients : 4, seconds, path, cluster.host(), cluster.port(), cluster.user(), dbname);
  Outcome o = RunCommand(cmd, "tps = %lf");
  ::unlink(path.c_str());
  return o;
}

struct Endpoint {
  std::string name;
  std::string target;
  std::string lua;     // wrk script for a POST, else empty
  std::string script;  // the handler's statements for pgbench
};

std::string g_filter;
std::vector<int> g_conns{16, 64};

void Compare(const Service& h, const std::string& token, const Endpoint& e, int seconds) {
  if (!g_filter.empty() && e.name.find(g_filter) == std::string::npos) return;
  for (int conns : g_conns) {
    Outcome ours = RunWrk(h, token, e.target, conns, seconds, e.lua);
    Outcome theirs = RunPgbench(h.dbname(), e.script, conns, seconds);
    std::printf("%-34s %5d %12.0f %12.0f %7.2f  %s%s\n", e.name.c_str(), conns, ours.rate, theirs.rate,
                theirs.rate > 0 ? ours.rate / theirs.rate : 0.0, ours.note.c_str(), theirs.note.c_str());
    std::fflush(stdout);
  }
}


}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (seconds < 1 || seconds > 10) seconds = 5;
  if (argc > 2) g_filter = argv[2];
  if (argc > 3) {
    g_conns.clear();
    for (const char* p = argv[3]; *p != '\0';) {
      char* end = nullptr;
      long n = std::strtol(p, &end, 10);
      if (end == p) break;
      if (n >= 1 && n <= 256) g_conns.push_back(static_cast<int>(n));
      p = *end == ',' ? end + 1 : end;
    }
    if (g_conns.empty()) g_conns = {16, 64};
  }
  if (std::system("command -v wrk >/dev/null") != 0) {
    std::fprintf(stderr, "wrk is missing\n");
    return 1;
  }
  // PostgreSQL starts with the first database and keeps the cores it was started on; the service's
  // threads are made after the second pin.
  g_cores = SplitCores();
  PinTo(g_cores.db);
  PgCluster::Shared();
  PinTo(g_cores.service);
  std::printf("goal: ratio >= 0.70 of pgbench running the same statements; %ds per run, loopback\n", seconds);
  if (!g_cores.load.empty()) {
    std::printf("cores: wrk and pgbench %s, service %s, PostgreSQL %s\n", g_cores.load.c_str(),
                g_cores.service.c_str(), g_cores.db.c_str());
  }
  std::printf("%-34s %5s %12s %12s %7s\n", "endpoint", "conns", "service/s", "pgbench/s", "ratio");

  {
    Service h(64);
    h.Psql("INSERT INTO place (title, parent_id) SELECT 'place ' || md5(i::text), NULL FROM generate_series(1, 100) i;"
           " ANALYZE;");
    const std::string token = h.CreateUser("bench", "bench-" + std::to_string(::getpid()));
    Compare(h, token,
            {"GET /places (100)", "/api/v1/places", "", std::string(repositories::place_sql::kGetAll) + ";\n"}, seconds);
  }

  Service h(64);
  // One root with 999 places below it (each under an earlier one), 1,000 things spread over the
  // subtree, 20 tags with two links per thing.
  h.Psql(
      "INSERT INTO place (title, parent_id) SELECT 'place ' || md5(i::text), CASE WHEN i = 1 THEN NULL ELSE i / 2 END"
      " FROM generate_series(1, 1000) i;"
      "INSERT INTO thing (title, description) SELECT 'thing ' || md5(i::text), 'about ' || i"
      " FROM generate_series(1, 1000) i;"
      "INSERT INTO place_thing (place_id, thing_id) SELECT 1 + (i % 1000), i FROM generate_series(1, 1000) i;"
      "INSERT INTO tag (title, style) SELECT 'tag ' || i, 'color' FROM generate_series(1, 20) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + (i % 20) FROM generate_series(1, 1000) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + ((i + 7) % 20) FROM generate_series(1, 1000) i;"
      "ANALYZE;");
  const std::string token = h.CreateUser("bench", "bench-" + std::to_string(::getpid()));

  Compare(h, token,
          {"GET /places/tree (1,000)", "/api/v1/places/tree", "", std::string(repositories::place_sql::kGetAll) + ";\n"},
          seconds);
  Compare(h, token,
          {"GET /things/place/1 (1,000 + tags)", "/api/v1/things/place/1", "",
           Bind(repositories::thing_sql::kGetAllByPlaceID, {"1"}) + ";\n" +
               Bind(repositories::thing_tag_sql::kGetByPlaceID, {"1"}) + ";\n"},
          seconds);

  const std::string lua = TempFile(
      "wrk.method = \"POST\"\n"
      "wrk.body = '{\"place_id\":1,\"title\":\"bench thing\",\"description\":\"d\"}'\n"
      "wrk.headers[\"Content-Type\"] = \"application/json\"\n",
      ".lua");
  Compare(h, token,
          {"POST /things", "/api/v1/things", lua,
           "BEGIN;\n" + Bind(repositories::thing_sql::kAdd, {"'bench thing'", "'d'"}) + " \\gset\n" +
               Bind(repositories::place_thing_sql::kAdd, {"1", ":id"}) + ";\nCOMMIT;\n" +
               Bind(repositories::thing_sql::kGet, {":id"}) + ";\n"},
          seconds);
  ::unlink(lua.c_str());
  return 0;
}

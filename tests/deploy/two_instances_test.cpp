// Two instances of the real nookery binary on one database and one web directory, behind
// Debian's haproxy: a login on one is good on the other, a write on one is read on the other, a
// photo uploaded on one is served by the other, and killing one during a load of requests through
// the balancer loses none of them.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

namespace fs = std::filesystem;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::ChildOptions;
using nookery::testing::FreePort;
using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::PgCluster;
using nookery::testing::SendHttp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPng = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

std::string FindHaproxy() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"}) {
    fs::path p = fs::path(dir) / "haproxy";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A child whose stdout and stderr go to one log file.
ChildOptions Logged(const fs::path& cwd, std::vector<std::string> argv, const fs::path& log) {
  return {.cwd = cwd, .argv = std::move(argv), .out = log, .err = log};
}

// Waits for GET /healthz on the port to answer 200.
bool Healthy(uint16_t port, std::chrono::seconds within = std::chrono::seconds(30)) {
  auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    if (SendHttp(port, "GET", "/healthz").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Field(const std::string& json, const std::string& key) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"" + key + "\":\"?([^\",}]*)"))) return m[1];
  return {};
}

struct Deployment {
  fs::path root;
  std::string dbname;
  uint16_t port_a = 0, port_b = 0, port_lb = 0;
  std::unique_ptr<Child> a, b, lb;

  Deployment() {
    std::string pattern = (fs::temp_directory_path() / "nookery-two-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "cmd/app");
    fs::create_directories(root / "web/files");
    std::ofstream(root / "web/index.html") << "<!doctype html><title>Nookery</title>";
    PgCluster& pg = PgCluster::Shared();
    dbname = pg.CreateDatabase();
    port_a = FreePort();
    port_b = FreePort();
    port_lb = FreePort();
    // Two settings files that differ only in the port: the same database, token key and web dir.
    for (auto [name, port] : {std::pair{"a.env", port_a}, std::pair{"b.env", port_b}}) {
      std::ofstream out(root / name);
      out << "APP_PORT=" << port << "\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=" << dbname
          << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='" << pg.password()
          << "'\nDB_MAX_OPEN_CONNS=8\nDB_MAX_IDLE_CONNS=8\nJWT_SECRET_KEY=shared-key-of-both\nJWT_LIFETIME=3600\n";
    }
    const std::string binary = BuiltProgram("nookery");
    a = std::make_unique<Child>(Logged(root / "cmd/app", {binary, "-config", (root / "a.env").string()}, root / "a.log"));
    b = std::make_unique<Child>(Logged(root / "cmd/app", {binary, "-config", (root / "b.env").string()}, root / "b.log"));

    // Retries go to the other server when a connection fails or dies without an answer; the
    // health check takes a dead instance out of the rotation within a few hundred milliseconds.
    std::ofstream(root / "haproxy.cfg") << "global\n  maxconn 512\n"
        "defaults\n  mode http\n  timeout connect 1s\n  timeout client 15s\n  timeout server 15s\n"
        "  retries 3\n  option redispatch 1\n  retry-on conn-failure empty-response response-timeout\n"
        "  option http-buffer-request\n"
        "frontend web\n  bind 127.0.0.1:" << port_lb << "\n  default_backend app\n"
        "backend app\n  balance roundrobin\n  option httpchk GET /healthz\n  http-check expect status 200\n"
        "  server a 127.0.0.1:" << port_a << " check inter 200ms fall 1 rise 1\n"
        "  server b 127.0.0.1:" << port_b << " check inter 200ms fall 1 rise 1\n";
    lb = std::make_unique<Child>(
        Logged(root, {FindHaproxy(), "-db", "-f", (root / "haproxy.cfg").string()}, root / "haproxy.log"));
  }
  ~Deployment() {
    lb.reset();
    a.reset();
    b.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string Log(const char* name) const {
    std::ifstream in(root / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(TwoInstances, ShareLoginsWritesAndPhotosAndSurviveTheLossOfOneBehindTheBalancer) {
  if (FindHaproxy().empty()) GTEST_SKIP() << "haproxy is not installed (apt-get install haproxy); skipping the two-instance test";
  Deployment d;
  ASSERT_TRUE(Healthy(d.port_a)) << d.Log("a.log");
  ASSERT_TRUE(Healthy(d.port_b)) << d.Log("b.log");

  PgCluster& pg = PgCluster::Shared();
  pg.Psql(d.dbname, "CREATE EXTENSION IF NOT EXISTS pgcrypto");
  pg.Psql(d.dbname, "INSERT INTO \"user\" (username, password) VALUES ('both', crypt('pw-both-instances', gen_salt('bf', 10)))");

  // Logged in through one, the token is good on the other: tokens are signed, not stored.
  HttpReply login = SendHttp(d.port_a, "POST", "/api/v1/auth/login", R"({"username":"both","password":"pw-both-instances"})",
                             {{"Content-Type", "application/json"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = Field(login.body, "token");
  ASSERT_FALSE(token.empty()) << login.body;
  const HeaderList auth = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};

  // Written through the other, read back through the first.
  HttpReply place = SendHttp(d.port_b, "POST", "/api/v1/places", R"({"title":"Shared shelf"})", auth);
  ASSERT_EQ(place.status, 200) << place.body;
  const std::string place_id = Field(place.body, "id");
  HttpReply read = SendHttp(d.port_a, "GET", "/api/v1/places/" + place_id, {}, auth);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(Field(read.body, "title"), "Shared shelf");

  // A photo uploaded on the first is served by the second from the shared web directory.
  const std::string boundary = "----twoInstancesBoundary";
  std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"place_id\"\r\n\r\n" + place_id +
                     "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"shelf.png\"\r\n"
                     "Content-Type: image/png\r\n\r\n" + std::string(kPng) + "\r\n--" + boundary + "--\r\n";
  HttpReply upload = SendHttp(d.port_a, "POST", "/api/v1/images", form,
                              {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + boundary}});
  ASSERT_EQ(upload.status, 200) << upload.body;
  HttpReply images = SendHttp(d.port_b, "GET", "/api/v1/images/place/" + place_id, {}, auth);
  ASSERT_EQ(images.status, 200) << images.body;
  std::string image_path = Field(images.body, "image");
  ASSERT_FALSE(image_path.empty()) << images.body;
  if (image_path.front() != '/') image_path = "/" + image_path;
  HttpReply photo = SendHttp(d.port_b, "GET", image_path);
  EXPECT_EQ(photo.status, 200) << image_path;
  EXPECT_EQ(photo.body, kPng);

  // Through the balancer: both instances in rotation, then one killed in the middle of a load.
  ASSERT_TRUE(Healthy(d.port_lb)) << d.Log("haproxy.log");
  std::atomic<int> sent{0}, failed{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> created;
  std::vector<std::string> failures;
  auto worker = [&](int n) {
    for (int i = 0; !stop.load(); ++i) {
      HttpReply reply;
      if (i % 2 == 0) {
        std::string body = R"({"place_id":)" + place_id + R"(,"title":"load )" + std::to_string(n) + "-" + std::to_string(i) + R"("})";
        reply = SendHttp(d.port_lb, "POST", "/api/v1/things", body, auth);
        if (reply.status == 200) {
          std::lock_guard lock(mutex);
          created.push_back(Field(reply.body, "id"));
        }
      } else {
        reply = SendHttp(d.port_lb, "GET", "/api/v1/places/" + place_id, {}, auth);
      }
      ++sent;
      if (reply.status != 200) {
        ++failed;
        std::lock_guard lock(mutex);
        failures.push_back(std::to_string(reply.status) + " " + reply.body);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int n = 0; n < 6; ++n) workers.emplace_back(worker, n);
  auto wait_for = [&](int count) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (sent.load() < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  wait_for(200);
  d.a->Kill();
  const int at_kill = sent.load();
  wait_for(at_kill + 400);
  stop = true;
  for (auto& t : workers) t.join();

  std::printf("%d requests through the balancer, %d of them after one instance was killed; %zu things written\n",
              sent.load(), sent.load() - at_kill, created.size());
  EXPECT_GE(sent.load(), at_kill + 400);
  EXPECT_EQ(failed.load(), 0) << (failures.empty() ? "" : failures.front());
  // Every write the balancer confirmed is in the database.
  std::set<std::string> ids(created.begin(), created.end());
  std::string in_db = pg.Psql(d.dbname, "SELECT count(*) FROM thing t JOIN place_thing p ON p.thing_id = t.id "
                                        "WHERE t.title LIKE 'load %' AND p.place_id = " + place_id);
  EXPECT_GE(std::stoul(in_db), ids.size());
  for (const std::string& id : ids) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(pg.Psql(d.dbname, "SELECT count(*) FROM thing WHERE id = " + id), "1\n") << id;
  }
  // The survivor answers on its own.
  EXPECT_TRUE(d.b->Running());
  EXPECT_EQ(SendHttp(d.port_lb, "GET", "/healthz").status, 200);
}

}  // namespace

namespace {

// The process as main wires it: the access log named by ACCESS_LOG, a hang-up that reopens it
// instead of ending the process, and a path that cannot be opened stopping the start.
TEST(RealProcess, AccessLogSurvivesAHangupAndAnUnwritablePathStopsTheStart) {
  std::string pattern = (fs::temp_directory_path() / "nookery-proc-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  fs::create_directories(root / "cmd/app");
  fs::create_directories(root / "web");
  PgCluster& pg = PgCluster::Shared();
  const std::string dbname = pg.CreateDatabase();
  const uint16_t port = FreePort();
  auto write_env = [&](const fs::path& access_log) {
    std::ofstream out(root / ".env");
    out << "APP_PORT=" << port << "\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=" << dbname
        << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='" << pg.password() << "'\nJWT_SECRET_KEY=k\nACCESS_LOG="
        << access_log.string() << "\n";
  };
  const std::string binary = BuiltProgram("nookery");
  auto lines_in = [](const fs::path& file) {
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  auto wait_lines = [&](const fs::path& file, size_t want) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (lines_in(file) < want && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return lines_in(file);
  };

  const fs::path log = root / "access.log";
  write_env(log);
  {
    Child service(Logged(root / "cmd/app", {binary}, root / "service.log"));
    ASSERT_TRUE(Healthy(port));
    ASSERT_GE(wait_lines(log, 1), 1u);
    fs::rename(log, root / "access.log.1");
    // logrotate's postrotate signal: the process keeps serving and writes to a new file.
    ASSERT_EQ(::kill(service.pid(), SIGHUP), 0);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (lines_in(log) == 0 && Clock::now() < until) {
      EXPECT_EQ(SendHttp(port, "GET", "/healthz").status, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(lines_in(log), 1u);
    EXPECT_GE(lines_in(root / "access.log.1"), 1u);
    EXPECT_TRUE(service.Running());
  }

  write_env(root / "no-such-dir" / "access.log");
  Child failing(Logged(root / "cmd/app", {binary}, root / "failing.log"));
  failing.Await(0, std::chrono::seconds(20));
  EXPECT_FALSE(failing.Running());
  std::ifstream in(root / "failing.log");
  std::string err(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(err.find("access log: open " + (root / "no-such-dir" / "access.log").string() + ": no such file or directory"),
            std::string::npos)
      << err;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

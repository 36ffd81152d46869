// Health, the Prometheus text and the access log, against the real application, transport and
// database: what a balancer, a scraper and an administrator see.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/accesslog/access_log.hpp"
#include "internal/core/base64.hpp"
#include "internal/health/health.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/metrics/requests.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

namespace fs = std::filesystem;
using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::PgCluster;
using nookery::testing::ServiceHarness;

// Runs the service over HTTP and checks what it shows of itself: the health reply, the metrics
// text and the access log file. A test builds an Observed, which hooks one RequestStats and one
// AccessLog into the application as observers, so a request made through its harness is both
// counted for the scrape and written to the log. Log lines are read from disk after a Flush, since
// they may not have reached the file before. The database cluster is shared between tests, so the
// one that stops it also has to start it again.
constexpr const char* kMetricsUser = "scraper";
constexpr const char* kMetricsPassword = "s3cret-metrics";

// Basic auth sends "user:password" in base64. The caller picks the Accept value, because that
// decides whether /metrics answers with the text format or the page.
HeaderList Scraper(std::string accept) {
  return {{"Authorization", "Basic " + nookery::EncodeBase64(std::string(kMetricsUser) + ":" + kMetricsPassword)},
          {"Accept", std::move(accept)}};
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops the line end, so a closing newline adds no empty entry: "a\nb\n" gives two lines
// and an empty file gives none. The log tests rely on this when they count requests by lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// Sends raw bytes on a fresh connection and reads until the service closes it.
std::string RawExchange(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// The service as main builds it: request figures, the access log, health and metrics.
struct Observed {
  explicit Observed(std::map<std::string, std::string> settings = {}) {
    dir = fs::temp_directory_path() / ("nookery-observe-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::create_directories(dir);
    log_path = dir / "access.log";
    // The tests' own loopback is the trusted proxy, so a test can play a client behind it.
    auto opened = nookery::accesslog::AccessLog::Open(log_path.string(), *nookery::IpNetworks::Parse("127.0.0.1"));
    EXPECT_TRUE(opened.has_value());
    access_log = *opened;

    auto container_slot = std::make_shared<const nookery::interfaces::ServiceProvider*>(nullptr);
    nookery::metrics::Options sources;
    sources.requests = requests;
    sources.open_connections = [] { return int64_t{1}; };
    sources.pool = [container_slot] {
      nookery::metrics::PoolFigures f;
      if (*container_slot) {
        if (auto stats = nookery::service_provider::GetPoolStats(**container_slot)) {
          f = {stats->open, stats->idle, stats->in_use, stats->max_open, stats->waits,
               static_cast<double>(stats->wait_nanoseconds) / 1e9};
        }
      }
      return f;
    };

    ServiceHarness::Options options;
    options.settings = std::move(settings);
    options.app.metrics = nookery::metrics::New(kMetricsUser, kMetricsPassword, std::move(sources));
    options.app.health = nookery::health::NewHandler(std::make_shared<nookery::db::HealthProbe>(
        PgCluster::Shared().ConnectionString("postgres")));
    options.app.observers = {requests, access_log};
    service = std::make_unique<ServiceHarness>(std::move(options));
    *container_slot = &service->container();
  }
  ~Observed() {
    service.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static inline int count = 0;
  fs::path dir;
  fs::path log_path;
  // Set before the constructor body runs, which already hands it to the metrics and to the
  // observers.
  std::shared_ptr<nookery::metrics::RequestStats> requests = std::make_shared<nookery::metrics::RequestStats>();
  std::shared_ptr<nookery::accesslog::AccessLog> access_log;
  std::unique_ptr<ServiceHarness> service;
};

TEST(Health, AnswersWithoutTokenNeverCachedAndWhileThePoolIsExhausted) {
  // With a limit of one connection, a single open transaction is enough to empty the pool.
  Observed o({{"DB_MAX_OPEN_CONNS", "1"}, {"DB_MAX_IDLE_CONNS", "1"}});
  for (const char* method : {"GET", "HEAD"}) {
    HttpReply reply = o.service->Request(method, "/healthz");
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.Header("Cache-Control").value_or(""), "no-store") << method;
    // A HEAD reply carries no body, so the text is compared for GET alone.
    if (std::string(method) == "GET") EXPECT_EQ(reply.body, R"({"status":"ok","database":"ok"})");
  }

  // The pool's only connection is held by an open transaction: the API waits, health does not.
  auto held = o.service->container().GetUnitOfWork().Begin();
  // The transaction lives to the end of the test and keeps the connection during the request
  // below. Being declared after the fixture, it is released before the service is torn down.
  ASSERT_TRUE(held.has_value());
  auto start = std::chrono::steady_clock::now();
  HttpReply busy = o.service->Get("/healthz");
  EXPECT_EQ(busy.status, 200) << busy.body;
  // Nothing frees the connection while the request runs, so a health check that queued for the
  // pool would overrun this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Health, Answers503WithinItsDeadlineWhileTheDatabaseIsDown) {
  Observed o;
  // A good reply first shows that the 503s below come from the outage and not from a probe that
  // never worked.
  ASSERT_EQ(o.service->Get("/healthz").status, 200);
  PgCluster::Shared().Stop();
  // Repeated, so that the deadline holds both for the check that first meets the outage and for
  // those after it. The checks inside are EXPECTs: an ASSERT would return early and leave the
  // shared cluster stopped for later tests.
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    HttpReply down = o.service->Get("/healthz");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, R"({"status":"unavailable","database":"unreachable"})");
    EXPECT_EQ(down.Header("Cache-Control").value_or(""), "no-store");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  PgCluster::Shared().Start();
  // The probe reconnects on the next check after the outage.
  HttpReply back = o.service->Get("/healthz");
  EXPECT_EQ(back.status, 200) << back.body;
}

// The probe's kept connection dies with a restart; the first check after it still tells the truth.
TEST(Health, Answers200AtOnceAfterADatabaseRestart) {
  Observed o;
  ASSERT_EQ(o.service->Get("/healthz").status, 200);
  PgCluster::Shared().Restart();
  HttpReply after = o.service->Get("/healthz");
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.body, R"({"status":"ok","database":"ok"})");
}

// Every line of the text format: a comment, or a sample "name{labels} value".
void ExpectWellFormed(const std::string& text) {
  // A label value may hold escaped characters, such as \" or \\, but no bare quote or backslash. A
  // blank line matches neither this pattern nor the comment one and so fails.
  static const std::regex sample(
      R"(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? [-+]?([0-9.eE+-]+|Inf|NaN)$)");
  static const std::regex comment(R"(^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+$)");
  for (const std::string& line : Lines(text)) {
    EXPECT_TRUE(std::regex_match(line, sample) || std::regex_match(line, comment)) << line;
  }
}

// promtool's own check, where the prometheus package is installed.
void ExpectPromtoolAccepts(const Observed& o, const std::string& text) {
  // A missing tool is no failure: the shell returns non-zero, a note is printed and the test goes
  // on.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    std::printf("promtool not installed; the text was checked line by line only\n");
    return;
  }
  fs::path file = o.dir / "scrape.txt";
  std::ofstream(file, std::ios::binary) << text;
  // The output goes to a file so that the tool's complaint can be shown if the check fails. Both
  // files lie in the fixture's directory and disappear with it.
  std::string command = "promtool check metrics < '" + file.string() + "' > '" + (o.dir / "promtool.out").string() + "' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadFile(o.dir / "promtool.out");
}

TEST(Prometheus, CountsRequestsByRoutePatternAndStatusWithLatency) {
  Observed o;
  std::string token = o.service->CreateUser("counter", "pw-counter");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.service->Get("/api/v1/places/" + std::to_string(900 + i), token).status, 404);
  EXPECT_EQ(o.service->Get("/api/v1/places", token).status, 200);
  EXPECT_EQ(o.service->Get("/api/v1/places").status, 403);  // refused by the guard, still its route
  EXPECT_EQ(o.service->Get("/no/such/thing").status, 404);
  // What the transport could not read as a request is counted too, under a label of its own.
  EXPECT_EQ(RawExchange(o.service->port(), "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(RawExchange(o.service->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n")
                .rfind("HTTP/1.1 431", 0),
            0u);

  HttpReply scrape = o.service->Get("/metrics", {}, Scraper("text/plain"));
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.Header("Content-Type").value_or(""), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scrape.body;
  ExpectWellFormed(text);
  ExpectPromtoolAccepts(o, text);

  auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="GET",route="/api/v1/places/:placeId<int>",status="404"} 3)"))
      << text;
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="GET",route="/api/v1/places",status="200"} 1)")) << text;
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="GET",route="/api/v1/places",status="403"} 1)")) << text;
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="",route="none",status="404"} 1)")) << text;
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="",route="refused",status="400"} 1)")) << text;
  EXPECT_TRUE(has(R"(nookery_http_requests_total{method="",route="refused",status="431"} 1)")) << text;
  EXPECT_TRUE(has(R"(nookery_http_request_duration_seconds_count{method="GET",route="/api/v1/places/:placeId<int>"} 3)"))
      << text;
  EXPECT_TRUE(
      has(R"(nookery_http_request_duration_seconds_bucket{method="GET",route="/api/v1/places/:placeId<int>",le="+Inf"} 3)"))
      << text;
  // No identifier from a path becomes a label.
  EXPECT_EQ(text.find("/api/v1/places/900"), std::string::npos);
  for (const char* family : {"nookery_db_pool_connections{state=\"in_use\"}", "nookery_db_pool_waits_total",
                             "nookery_http_open_connections", "process_cpu_seconds_total",
                             "process_resident_memory_bytes", "nookery_uptime_seconds", "nookery_build_info{version="}) {
    EXPECT_NE(text.find(std::string("\n") + family), std::string::npos) << family;
  }

  // OpenMetrics first, as Prometheus itself asks, gets the same text; anything else the page.
  EXPECT_EQ(o.service->Get("/metrics", {}, Scraper("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"))
                .Header("Content-Type")
                .value_or(""),
            "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(o.service->Get("/metrics", {}, Scraper("text/html,*/*")).Header("Content-Type").value_or(""),
            "text/html; charset=utf-8");
  // The same basic auth guards the text.
  EXPECT_EQ(o.service->Get("/metrics", {}, {{"Accept", "text/plain"}}).status, 401);
}

// Each connection of the pool is counted once among the states, so that a sum over them is the
// number open, which has a series of its own.
TEST(Prometheus, PoolStatesAddUpToTheOpenConnections) {
  Observed o({{"DB_MAX_OPEN_CONNS", "3"}, {"DB_MAX_IDLE_CONNS", "3"}});
  std::string token = o.service->CreateUser("pooled", "pw-pooled");
  auto held = o.service->container().GetUnitOfWork().Begin();  // one in use while scraped
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(o.service->Get("/api/v1/places", token).status, 200);  // and one idle after

  HttpReply scrape = o.service->Get("/metrics", {}, Scraper("text/plain"));
  ASSERT_EQ(scrape.status, 200);
  const std::string& text = scrape.body;
  ExpectPromtoolAccepts(o, text);
  auto value = [&](const std::string& series) -> std::optional<long> {
    const size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::stol(text.substr(at + series.size() + 2));
  };
  EXPECT_EQ(text.find("nookery_db_pool_connections{state=\"open\"}"), std::string::npos) << text;
  auto idle = value(R"(nookery_db_pool_connections{state="idle"})");
  auto in_use = value(R"(nookery_db_pool_connections{state="in_use"})");
  auto open = value("nookery_db_pool_open_connections");
  ASSERT_TRUE(idle && in_use && open) << text;
  EXPECT_GE(*in_use, 1);
  EXPECT_GE(*idle, 1);
  EXPECT_EQ(*idle + *in_use, *open);
}

TEST(AccessLog, OneLinePerRequestWithoutSecretsOrQueryValues) {
  Observed o;
  std::string token = o.service->CreateUser("walker", "pw-walker");
  o.service->Get("/api/v1/things/search/drill?secret=hunter2", token, {{"X-Request-Id", "trace-42"}});
  o.service->Json("POST", "/api/v1/auth/login", R"({"username":"walker","password":"pw-walker"})");
  o.service->Get("/api/v1/places/7", token,
                 {{"X-Request-Id", "bad id with spaces"}, {"X-Forwarded-For", "198.51.100.4, 203.0.113.9"}});
  RawExchange(o.service->port(), "GET /api/v1/places?secret=hunter2 HTTP/1.1\r\nHost: x\r\nbroken\r\n\r\n");
  o.access_log->Flush();

  std::string text = ReadFile(o.log_path);
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  // A request the transport refused: its client, no method, the label instead of a route.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(^\S+Z 127\.0\.0\.1 - refused 400 \S+ms \d+ \S+$)"))) << lines[3];
  static const std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (GET|POST) (\S+) (\d{3}) (\d+\.\d{3})ms (\d+) ([A-Za-z0-9._:-]+)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ(m[1], "127.0.0.1");
  EXPECT_EQ(m[3], "/api/v1/things/search/:search");
  EXPECT_EQ(m[4], "200");
  EXPECT_EQ(m[7], "trace-42");
  ASSERT_TRUE(std::regex_match(lines[1], m, line)) << lines[1];
  EXPECT_EQ(m[3], "/api/v1/auth/login");
  EXPECT_EQ(m[4], "200");
  EXPECT_GT(std::stoul(m[6]), 0u);  // the token's bytes were sent
  ASSERT_TRUE(std::regex_match(lines[2], m, line)) << lines[2];
  // Behind the trusted proxy: the nearest address it was handed, not the proxy's.
  EXPECT_EQ(m[1], "203.0.113.9");
  EXPECT_EQ(m[3], "/api/v1/places/:placeId<int>");
  EXPECT_EQ(m[4], "404");
  EXPECT_NE(m[7], "bad id with spaces");

  for (const std::string& secret : {std::string("hunter2"), std::string("drill"), std::string("pw-walker"), token,
                                    std::string("secret"), std::string("/7 ")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(AccessLog, ReopensOnHangupAndWhenThePathIsRotatedAway) {
  Observed o;
  // Must come before the signal is raised, since the default action of SIGHUP ends the process.
  nookery::accesslog::InstallReopenOnHangup();
  o.service->Get("/healthz");
  o.access_log->Flush();
  fs::path rotated = o.dir / "access.log.1";
  fs::rename(o.log_path, rotated);

  // Until told, the log keeps writing to the file it has open, wherever that now is.
  std::raise(SIGHUP);
  o.access_log->Flush();  // the writer's next turn sees the hang-up
  o.service->Get("/healthz");
  o.service->Get("/healthz");
  o.access_log->Flush();
  // One request before the hang-up and two after it: no line is lost, doubled or written to the
  // wrong file.
  EXPECT_EQ(Lines(ReadFile(rotated)).size(), 1u);
  EXPECT_EQ(Lines(ReadFile(o.log_path)).size(), 2u);

  // Without a signal (copy-less rotation by another tool), the moved path is noticed by itself.
  fs::path second = o.dir / "access.log.2";
  fs::rename(o.log_path, second);
  // When the move is noticed is not fixed, so requests go on until the new file appears, for ten
  // seconds at most.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(o.log_path) && std::chrono::steady_clock::now() < deadline) {
    o.service->Get("/healthz");
    o.access_log->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(o.log_path));
  // How many lines went to the old file before the switch is unknown, so both files are added up.
  // One more request must then raise the sum by exactly one.
  size_t total = Lines(ReadFile(second)).size() + Lines(ReadFile(o.log_path)).size();
  o.service->Get("/healthz");
  o.access_log->Flush();
  EXPECT_EQ(Lines(ReadFile(second)).size() + Lines(ReadFile(o.log_path)).size(), total + 1);
}

}  // namespace

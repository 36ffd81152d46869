// Login and auth-check throughput over HTTP against references measured in the same run:
//
//   login      POST /api/v1/auth/login with all cores busy  vs  libcrypt's bcrypt check rate on
//              the same cores (the login's own cost), ratio printed (goal >= 0.9)
//   timing     mean latency of a login with an unknown name vs one with a wrong password (~1.0:
//              the answer's timing must not tell which was wrong)
//   check      GET /api/v1/auth/check with a valid token  vs  the guard's 403 floor (a request
//              with an invalid token), ratio printed; and a valid token on a route-less path (the
//              guard's HMAC and its check of the token's user, from its cache) against the same
//              floor (goal >= 0.80)
//
// Runs the real container, application and transport against a throwaway PostgreSQL cluster on
// loopback. Usage: auth_bench [seconds per phase, default 4, at most 10] [cores, default all].

#include <crypt.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/service/service.hpp"
#include "bench/support/support.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One keep-alive connection that sends a fixed request and reads answers by Content-Length.
class Connection {
 public:
  explicit Connection(uint16_t port) : fd_(nookery::bench::ConnectLoopback(port)) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The answer's status, or 0 when the connection failed.
  int Exchange(const std::string& request) {
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = write(fd_, request.data() + sent, request.size() - sent);
      if (n <= 0) return 0;
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t length = 0;
        size_t at = buffer_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::strtoul(buffer_.c_str() + at + 16, nullptr, 10);
        if (buffer_.size() >= head_end + 4 + length) {
          int status = std::atoi(buffer_.c_str() + 9);
          buffer_.erase(0, head_end + 4 + length);
          return status;
        }
      }
      char chunk[8192];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

std::string Request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token, const std::string& forwarded_for = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  // The service trusts the loopback proxy, so each load client can stand for a client of its own.
  if (!forwarded_for.empty()) r += "X-Forwarded-For: " + forwarded_for + "\r\n";
  if (!body.empty()) r += "Content-Type: application/json\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

struct Rate {
  double per_second = 0;
  long done = 0;
  long unexpected = 0;  // answers with another status than the one wanted
};

// `clients` connections, each repeating its request (the i-th of `requests`, or the only one) for
// `seconds`.
Rate Load(uint16_t port, unsigned clients, double seconds, const std::vector<std::string>& requests, int want) {
  std::atomic<long> done{0}, unexpected{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const std::string& request = requests[i % requests.size()];
      Connection c(port);
      if (!c.ok()) return;
      long mine = 0, bad = 0;
      while (Clock::now() < end) {
        int status = c.Exchange(request);
        if (status == 0) break;
        ++mine;
        if (status != want) ++bad;
      }
      done += mine;
      unexpected += bad;
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {done.load() / elapsed, done.load(), unexpected.load()};
}

// bcrypt checks per second with libcrypt alone, one thread per core.
double BcryptRate(unsigned cores, double seconds, const std::string& password, const std::string& hash) {
  std::atomic<long> done{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < cores; ++i) {
    threads.emplace_back([&] {
      auto area = std::make_unique<crypt_data>();
      long mine = 0;
      while (Clock::now() < end) {
        crypt_rn(password.c_str(), hash.c_str(), area.get(), sizeof *area);
        ++mine;
      }
      done += mine;
    });
  }
  for (auto& t : threads) t.join();
  return done.load() / std::chrono::duration<double>(Clock::now() - start).count();
}

// Mean seconds of one request on a single connection, the requests taken in turn.
double MeanLatency(uint16_t port, const std::vector<std::string>& requests) {
  Connection c(port);
  c.Exchange(requests.front());  // warm-up
  auto start = Clock::now();
  for (size_t i = 1; i < requests.size(); ++i) c.Exchange(requests[i]);
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(requests.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  if (seconds <= 0 || seconds > 10) seconds = 4.0;
  unsigned cores = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;

  auto& cluster = nookery::testing::PgCluster::Shared();
  auto settings = nookery::bench::SettingsFor(cluster, cluster.CreateDatabase());
  settings->db_max_open_conns = 2 * cores;
  settings->db_max_idle_conns = 2 * cores;
  settings->trusted_proxies = "127.0.0.1";
  nookery::app::Options options;
  options.static_files.root = "/nonexistent-nookery-web";
  nookery::http::ServerOptions server_options;
  server_options.worker_threads = 2 * cores;
  auto service = nookery::bench::InProcessService::Start(settings, std::move(options), server_options);
  if (!service) return 1;
  const auto& container = service->container();
  // The login brake allows 5 failures per name and 20 per address in 15 minutes, attempts in
  // flight counted: so each load client logs in as a user of its own from an address of its own,
  // and each timed failure uses a fresh name and address.
  const std::string password = nookery::bench::RandomHex(8);
  auto hash = container.GetAuthService().GeneratePasswordHash(password);
  const unsigned login_clients = 2 * cores;
  const int rounds = std::max(5, static_cast<int>(seconds * 4)) + 1;
  const unsigned users = std::max<unsigned>(login_clients, static_cast<unsigned>(rounds));
  std::optional<int64_t> bench_id;
  for (unsigned i = 0; hash && i < users; ++i) {
    auto id = container.GetUserRepository().Add(i == 0 ? "bench" : "bench" + std::to_string(i), *hash);
    if (!id) break;
    if (i == 0) bench_id = *id;
  }
  if (!bench_id) {
    std::fprintf(stderr, "cannot add the bench users\n");
    return 1;
  }
  auto client = [](unsigned i) { return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); };
  auto name_of = [](unsigned i) { return i == 0 ? std::string("bench") : "bench" + std::to_string(i); };
  const uint16_t port = service->port();
  auto token = container.GetAuthService().GenerateToken([&] {
    nookery::models::User u;
    u.id = *bench_id;
    u.username = "bench";
    return u;
  }());

  std::printf("auth_bench: %u cores, %.1f s per phase\n", cores, seconds);

  const double bcrypt = BcryptRate(cores, seconds, password, *hash);
  std::vector<std::string> login;
  for (unsigned i = 0; i < login_clients; ++i) {
    login.push_back(Request("POST", "/api/v1/auth/login",
                            R"({"username":")" + name_of(i) + R"(","password":")" + password + R"("})", "", client(i)));
  }
  const Rate logins = Load(port, login_clients, seconds, login, 200);
  std::printf("login:  %8.1f logins/s  vs bcrypt alone %8.1f checks/s  ratio %.2f  (goal >= 0.90)%s\n",
              logins.per_second, bcrypt, logins.per_second / bcrypt, logins.unexpected ? "  UNEXPECTED ANSWERS" : "");

  std::vector<std::string> wrong, unknown;
  for (int i = 0; i < rounds; ++i) {
    const auto n = static_cast<unsigned>(i);
    wrong.push_back(Request("POST", "/api/v1/auth/login", R"({"username":")" + name_of(n) + R"(","password":"wrong"})",
                            "", client(1000 + n)));
    unknown.push_back(Request("POST", "/api/v1/auth/login",
                              R"({"username":"nobody)" + std::to_string(i) + R"(","password":"wrong"})", "",
                              client(2000 + n)));
  }
  const double t_wrong = MeanLatency(port, wrong);
  const double t_unknown = MeanLatency(port, unknown);
  std::printf("timing: unknown name %.1f ms  vs wrong password %.1f ms  ratio %.2f  (goal ~1.00)\n",
              t_unknown * 1e3, t_wrong * 1e3, t_unknown / t_wrong);

  const unsigned clients = 4 * cores;
  const Rate floor = Load(port, clients, seconds, {Request("GET", "/api/v1/auth/check", "", "invalid")}, 403);
  const Rate check = Load(port, clients, seconds, {Request("GET", "/api/v1/auth/check", "", *token)}, 200);
  const Rate guard = Load(port, clients, seconds, {Request("GET", "/api/v1/nothing", "", *token)}, 404);
  // The same with a token tied to the name alone, which skips the check of the token's user.
  auto by_name = container.GetAuthService().GenerateToken([] {
    nookery::models::User u;
    u.username = "bench";
    return u;
  }());
  const Rate name_only = Load(port, clients, seconds, {Request("GET", "/api/v1/nothing", "", *by_name)}, 404);
  std::printf("check:  %8.0f req/s  vs 403 floor %8.0f req/s  ratio %.2f%s\n", check.per_second, floor.per_second,
              check.per_second / floor.per_second, check.unexpected ? "  UNEXPECTED ANSWERS" : "");
  std::printf("guard:  %8.0f req/s  (valid token, no route: HMAC and the cached user check)  ratio %.2f  (goal >= 0.80)%s\n",
              guard.per_second, guard.per_second / floor.per_second, guard.unexpected ? "  UNEXPECTED ANSWERS" : "");
  std::printf("guard:  %8.0f req/s  (token tied to the name alone: HMAC only)  ratio %.2f%s\n", name_only.per_second,
              name_only.per_second / floor.per_second, name_only.unexpected ? "  UNEXPECTED ANSWERS" : "");

  return 0;
}

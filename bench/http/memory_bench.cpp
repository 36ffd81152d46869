// The service's resident memory against many keep-alive connections:
//
//   idle      N connections, each after one answered request (a cached 1 KiB file), left open:
//             the resident size they add, per connection (goal <= 4 KB)
//   closed    the same connections closed: the resident size against where it was before they
//             opened (goal within 5 MB)
//
// Runs the real container and application in this process (a throwaway PostgreSQL cluster for
// the container), the load clients as plain sockets beside it. Two rounds, so the second shows
// whether what the first left is used again.
// Usage: http_memory_bench [connections, default 5000] [rounds, default 2]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/service/service.hpp"
#include "bench/support/support.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Sends the request and reads until the whole answer (head and Content-Length bytes) is in.
bool Exchange(int fd, const std::string& request) {
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  std::string in;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    in.append(chunk, static_cast<size_t>(n));
    size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    size_t at = in.find("Content-Length: ");
    size_t length = at != std::string::npos && at < head_end ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
    if (in.size() >= head_end + 4 + length) return true;
  }
}

// Waits until `done` holds, or up to `limit`; the readiness checks of the wait.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(2 * connections + 100)) {
    std::fprintf(stderr, "needs %d descriptors, the limit is %lu\n", 2 * connections + 100,
                 static_cast<unsigned long>(limit.rlim_cur));
    return 1;
  }

  auto& cluster = nookery::testing::PgCluster::Shared();
  char tmpl[] = "/tmp/nookery-memory-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path web = tmpl;
  std::ofstream(web / "bench.txt") << std::string(1024, 'x');

  nookery::app::Options options;
  options.static_files.root = web.string();
  auto service = nookery::bench::InProcessService::Start(
      nookery::bench::SettingsFor(cluster, cluster.CreateDatabase()), std::move(options), {});
  if (!service) return 1;
  const auto& server = service->server();
  const uint16_t port = service->port();
  const std::string request = "GET /bench.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  // Warm: every I/O thread has served, the file is cached, the pools have their first blocks.
  {
    std::vector<int> warm;
    for (int i = 0; i < 64; ++i) {
      int fd = nookery::bench::ConnectLoopback(port);
      if (fd >= 0 && Exchange(fd, request)) warm.push_back(fd);
    }
    for (int fd : warm) close(fd);
    WaitFor([&] { return server.open_connections() == 0; }, std::chrono::seconds(5));
  }

  std::printf("http_memory_bench: %d connections, %d rounds\n", connections, rounds);
  for (int round = 1; round <= rounds; ++round) {
    const long before = ResidentKiB();
    std::vector<int> fds;
    fds.reserve(static_cast<size_t>(connections));
    for (int i = 0; i < connections; ++i) {
      int fd = nookery::bench::ConnectLoopback(port);
      if (fd < 0 || !Exchange(fd, request)) {
        std::fprintf(stderr, "connection %d failed\n", i);
        break;
      }
      fds.push_back(fd);
    }
    const long open = ResidentKiB();
    const double per_connection = static_cast<double>(open - before) * 1024.0 / static_cast<double>(fds.size());
    for (int fd : fds) close(fd);
    WaitFor([&] { return server.open_connections() == 0; }, std::chrono::seconds(10));
    // What is given back is given back soon after the last close; wait until it settles.
    long closed = ResidentKiB();
    for (int settled = 0; settled < 5;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = ResidentKiB();
      settled = now >= closed ? settled + 1 : 0;
      closed = std::min(closed, now);
    }
    std::printf("round %d: before %ld KiB, %zu idle connections %ld KiB (%.0f bytes each, goal <= 4096), "
                "closed %ld KiB (%+.1f MiB, goal within 5)\n",
                round, before, fds.size(), open, per_connection, closed,
                static_cast<double>(closed - before) / 1024.0);
  }

  service.reset();
  std::filesystem::remove_all(web);
  return 0;
}

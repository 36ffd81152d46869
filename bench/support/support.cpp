/*
 * Helpers the benchmarks are built from: they read options and core lists, pin the process, open
 * pools and sockets, run shell commands and sum up timings. A bench normally parses its arguments
 * with Args, settles the core lists with DefaultSplit, starts the cluster with StartSplit and only
 * then opens pools, because CPU affinity is inherited at start. Apart from that affinity and the
 * cluster, the functions share no state.
 */
#include "bench/support/support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "internal/services/db/db.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::bench {

namespace {

// The comma-separated parts of a list.
template <typename Each>
void ForEachPart(std::string_view text, Each each) {
  while (!text.empty()) {
    // The last part has no comma: find gives npos, which the minimum turns into the end of the
    // text. The minimum below likewise keeps the removal within the text, so "1," yields just "1".
    const std::size_t end = std::min(text.find(','), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double RusageSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

std::vector<int> ParseInts(std::string_view text) {
  std::vector<int> out;
  ForEachPart(text, [&](std::string_view part) {
    const int v = std::atoi(std::string(part).c_str());
    // atoi gives 0 for a part that does not start with a number, so such parts drop out here.
    if (v > 0) out.push_back(v);
  });
  return out;
}

bool Args::Next() {
  // at_ starts on the program name, so the first call moves to argv[1].
  if (++at_ >= argc_) return false;
  word_ = argv_[at_];
  return true;
}

std::string Args::Value() {
  if (at_ + 1 >= argc_) std::exit(Fail());
  return argv_[++at_];
}

int Args::Fail() const {
  std::fputs(usage_, stderr);
  return 2;
}

std::vector<int> ParseCpus(std::string_view text) {
  std::vector<int> out;
  ForEachPart(text, [&](std::string_view part) {
    const std::string p(part);
    int lo = 0, hi = 0;
    // A range is tried first; "8" matches only one number and is then taken as a range from 8 to
    // 8. Parts that are neither are skipped.
    if (std::sscanf(p.c_str(), "%d-%d", &lo, &hi) != 2) {
      if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) return;
      hi = lo = std::atoi(p.c_str());
    }
    // The bounds keep every number valid for CPU_SET in PinTo. A reversed range such as "5-3" adds
    // nothing.
    for (int c = std::max(lo, 0); c <= hi && c < CPU_SETSIZE; ++c) out.push_back(c);
  });
  return out;
}

bool PinTo(std::string_view cpus) {
  const std::vector<int> list = ParseCpus(cpus);
  if (list.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : list) CPU_SET(c, &set);
  // Process id 0 means the calling thread; threads already running keep their own affinity.
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

void DefaultSplit(std::string& client_cpus, std::string& server_cpus) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (!client_cpus.empty() || !server_cpus.empty() || cores < 4) return;
  // Whole-number division: 10 cores give the clients 0-3 and the server 4-9, while 4 cores give
  // 0-0 and 1-3.
  const unsigned client = cores * 2 / 5;
  client_cpus = fmt::format("0-{}", client - 1);
  server_cpus = fmt::format("{}-{}", client, cores - 1);
}

testing::PgCluster& StartSplit(const std::string& client_cpus, const std::string& server_cpus) {
  // The cluster must start between the two pinnings: its processes inherit the server cores, and
  // moving this process afterwards leaves them there.
  if (!server_cpus.empty() && !PinTo(server_cpus)) std::fprintf(stderr, "could not pin to %s\n", server_cpus.c_str());
  testing::PgCluster& cluster = testing::PgCluster::Shared();  // started here, on the server's cores
  if (!client_cpus.empty() && !PinTo(client_cpus)) std::fprintf(stderr, "could not pin to %s\n", client_cpus.c_str());
  return cluster;
}

std::shared_ptr<db::Pool> OpenBenchPool(const testing::PgCluster& cluster, const std::string& dbname, int connections) {
  db::PoolSettings settings;
  settings.conninfo = cluster.ConnectionString(dbname);
  settings.max_open = connections;
  // The idle limit equals the open limit, so the pool has no need to close and reopen connections
  // between calls.
  settings.max_idle = connections;
  auto pool = db::OpenPool(settings);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().message().c_str());
    std::exit(1);
  }
  return *pool;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string TempFile(std::string_view content, std::string_view suffix) {
  std::string path = "/tmp/nookery-bench-XXXXXX" + std::string(suffix);
  // Replaces the six X in place; it needs the suffix length to find them before the suffix.
  const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream(path) << content;
  return path;
}

CommandOutput RunCommand(const std::string& command) {
  CommandOutput out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  // Reads to the end of the output before pclose, so the command is not cut off while still
  // writing.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.text.append(chunk, n);
  out.status = ::pclose(pipe);
  return out;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  // The values were passed by copy, so the caller's order stays as it was.
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // 300 values at 0.9 give index 270; at 1.0 the index would be 300, which the next line caps at
  // 299.
  const auto at = static_cast<std::size_t>(static_cast<double>(values.size()) * std::clamp(fraction, 0.0, 1.0));
  return values[std::min(at, values.size() - 1)];
}

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RandomHex(std::size_t bytes) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto c = static_cast<unsigned char>(random.get());
    // High half first: the byte 0xaf becomes "af", so the text is twice as long as the byte count.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

double BusySeconds(const std::vector<int>& cpus) {
  std::ifstream stat("/proc/stat");
  std::string line;
  unsigned long long busy = 0;
  while (std::getline(stat, line)) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1 || std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) {
      continue;
    }
    std::istringstream fields(line.substr(line.find(' ')));
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    // The fields are positional, so idle and iowait must be read to reach the later ones, though
    // they are left out of the sum.
    fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    busy += user + nice + system + irq + softirq + steal;
  }
  // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
  return static_cast<double>(busy) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds() { return RusageSeconds(RUSAGE_SELF); }
double ChildrenCpuSeconds() { return RusageSeconds(RUSAGE_CHILDREN); }

}  // namespace nookery::bench

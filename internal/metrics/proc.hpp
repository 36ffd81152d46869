#pragma once
// The figures read from /proc. The parsers take the files' text so that tests can feed them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "internal/metrics/metrics.hpp"

namespace nookery::metrics {

// utime + stime, in clock ticks, from the text of /proc/<pid>/stat.
std::optional<uint64_t> ProcessTicks(std::string_view stat);

struct CpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};
// The "cpu" line of /proc/stat; idle and iowait count as not busy.
std::optional<CpuTimes> HostCpuTimes(std::string_view stat);

struct Memory {
  uint64_t total = 0;
  uint64_t available = 0;
};
// MemTotal and MemAvailable of /proc/meminfo, in bytes.
std::optional<Memory> HostMemory(std::string_view meminfo);

// The first figure of /proc/loadavg.
std::optional<double> LoadAverage(std::string_view loadavg);

// Connections in the text of /proc/net/tcp or tcp6: every socket that is neither listening nor
// closed (TIME_WAIT and CLOSE are no longer open). With `inodes`, only sockets among them.
int64_t CountConnections(std::string_view net_tcp, const std::unordered_set<uint64_t>* inodes = nullptr);

// Socket inodes of this process's open descriptors.
std::unordered_set<uint64_t> OwnSocketInodes();

// The process's own figures at this moment, for the Prometheus text.
struct ProcessSnapshot {
  double cpu_seconds = 0;       // user + system time since start
  uint64_t resident_bytes = 0;
  uint64_t virtual_bytes = 0;
  int64_t open_fds = 0;
  int64_t max_fds = 0;
  double start_time_seconds = 0;  // since the epoch
};
ProcessSnapshot ReadProcessSnapshot();

// Measures the figures; CPU figures are shares of the time since the previous Sample (0 on the
// first). Used by one thread at a time.
class Sampler {
 public:
  Figures Sample();

 private:
  bool primed_ = false;
  std::chrono::steady_clock::time_point last_time_;
  uint64_t last_ticks_ = 0;
  CpuTimes last_host_;
};

}  // namespace nookery::metrics

/*
 * Turns the text of Linux /proc files into numbers for two consumers: a sampler that reports CPU
 * shares between calls, and a one-shot snapshot of the process. Files are read whole into a
 * string, cut into lines and blank-separated fields held as views, and parsed strictly, so a
 * missing or malformed figure becomes an empty optional or keeps its default instead of raising an
 * error. The parsers hold no state. Only the sampler remembers something, the previous clock, tick
 * and host readings, so its first call yields no CPU shares.
 */
#include "internal/metrics/proc.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace nookery::metrics {

namespace {

// Reads to the end of the stream and does not ask for a size, because /proc files commonly report
// a size of zero. A file that can't be opened gives an empty string, which the parsers handle as
// absent figures.
std::string ReadProcFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits at runs of spaces and tabs, so no field is ever empty. The fields are views into `line`,
// and the text behind it must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts the text only if from_chars consumes all of it: "42" parses, while "42kB", an empty
// field or a value too large for T gives nullopt.
template <typename T>
std::optional<T> Number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Each line without its newline, handed to `fn` until it returns false.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  // A final newline leaves the text empty and ends the loop, so no extra empty line is handed out;
  // a last line without a newline is still delivered.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (!fn(text.substr(0, nl))) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

constexpr std::string_view kListen = "0A";
constexpr std::string_view kTimeWait = "06";
constexpr std::string_view kClose = "07";

}  // namespace

std::optional<uint64_t> ProcessTicks(std::string_view stat) {
  // The command name sits in parentheses and may itself hold spaces and parentheses.
  size_t close = stat.rfind(')');
  // Searching from the right finds the parenthesis that ends the name even for a name like "a) b".
  if (close == std::string_view::npos) return std::nullopt;
  auto fields = Fields(stat.substr(close + 1));
  // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
  if (fields.size() < 13) return std::nullopt;
  // After the cut, field n of the file sits at index n - 3, so 14 and 15 become 11 and 12.
  auto utime = Number<uint64_t>(fields[11]);
  auto stime = Number<uint64_t>(fields[12]);
  if (!utime || !stime) return std::nullopt;
  return *utime + *stime;
}

std::optional<CpuTimes> HostCpuTimes(std::string_view stat) {
  std::optional<CpuTimes> result;
  ForEachLine(stat, [&](std::string_view line) {
    auto fields = Fields(line);
    // The whole first field is compared, so the per-core lines "cpu0", "cpu1" and so on don't
    // match.
    if (fields.empty() || fields[0] != "cpu") return true;
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    if (fields.size() < 5) return false;
    CpuTimes t;
    uint64_t idle = 0;
    // Stopping at index 8 keeps the guest columns out, which would otherwise be counted twice.
    for (size_t i = 1; i < fields.size() && i <= 8; ++i) {
      auto v = Number<uint64_t>(fields[i]);
      if (!v) return false;
      t.total += *v;
      if (i == 4 || i == 5) idle += *v;
    }
    // For "cpu 100 0 50 800 50" the total is 1000, idle plus iowait is 850, and busy is 150.
    t.busy = t.total - idle;
    result = t;
    return false;
  });
  return result;
}

std::optional<Memory> HostMemory(std::string_view meminfo) {
  std::optional<uint64_t> total, available;
  ForEachLine(meminfo, [&](std::string_view line) {
    auto fields = Fields(line);
    if (fields.size() >= 2) {
      auto kib = Number<uint64_t>(fields[1]);
      // The file gives these values in units of 1024 bytes, and the colon is part of the first
      // field.
      if (kib && fields[0] == "MemTotal:") total = *kib * 1024;
      if (kib && fields[0] == "MemAvailable:") available = *kib * 1024;
    }
    return !(total && available);
  });
  if (!total || !available) return std::nullopt;
  return Memory{*total, *available};
}

std::optional<double> LoadAverage(std::string_view loadavg) {
  auto fields = Fields(loadavg.substr(0, loadavg.find('\n')));
  if (fields.empty()) return std::nullopt;
  // strtod needs a terminated string, which a view into the file's text doesn't provide, hence the
  // copy.
  std::string first(fields[0]);
  char* end = nullptr;
  double value = std::strtod(first.c_str(), &end);
  if (end == first.c_str() || *end != '\0') return std::nullopt;
  return value;
}

int64_t CountConnections(std::string_view net_tcp, const std::unordered_set<uint64_t>* inodes) {
  int64_t count = 0;
  bool header = true;
  ForEachLine(net_tcp, [&](std::string_view line) {
    if (header) {
      header = false;
      return true;
    }
    auto fields = Fields(line);
    // The state is the fourth column and the inode the tenth, so shorter lines can't be judged and
    // are skipped.
    if (fields.size() < 10) return true;
    std::string_view state = fields[3];
    if (state == kListen || state == kTimeWait || state == kClose) return true;
    if (inodes) {
      auto inode = Number<uint64_t>(fields[9]);
      if (!inode || !inodes->contains(*inode)) return true;
    }
    ++count;
    return true;
  });
  return count;
}

std::unordered_set<uint64_t> OwnSocketInodes() {
  namespace fs = std::filesystem;
  std::unordered_set<uint64_t> inodes;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    std::string target = fs::read_symlink(it->path(), link_ec).string();
    // A descriptor may be closed between the listing and the reading of its link; that entry is
    // skipped and the walk goes on.
    if (link_ec) continue;
    std::string_view t = target;
    constexpr std::string_view kSocket = "socket:[";
    if (!t.starts_with(kSocket) || !t.ends_with(']')) continue;
    // A socket's link reads like "socket:[12345]"; stripping both ends leaves 12345, the number
    // that the tcp tables show in their inode column.
    t.remove_prefix(kSocket.size());
    t.remove_suffix(1);
    if (auto inode = Number<uint64_t>(t)) inodes.insert(*inode);
  }
  return inodes;
}

ProcessSnapshot ReadProcessSnapshot() {
  ProcessSnapshot snap;
  static const long kTicksPerSecond = sysconf(_SC_CLK_TCK);
  static const long kPageSize = sysconf(_SC_PAGESIZE);
  std::string stat = ReadProcFile("/proc/self/stat");
  size_t close = stat.rfind(')');
  if (close != std::string::npos && kTicksPerSecond > 0) {
    auto fields = Fields(std::string_view(stat).substr(close + 1));
    // From the state (field 3): utime 14, stime 15, starttime 22, vsize 23, rss 24.
    if (fields.size() >= 22) {
      auto utime = Number<uint64_t>(fields[11]);
      auto stime = Number<uint64_t>(fields[12]);
      if (utime && stime) {
        // Ticks become seconds through the system's tick rate: 250 ticks at 100 per second are 2.5
        // seconds.
        snap.cpu_seconds = static_cast<double>(*utime + *stime) / static_cast<double>(kTicksPerSecond);
      }
      if (auto v = Number<uint64_t>(fields[20])) snap.virtual_bytes = *v;
      if (auto rss = Number<uint64_t>(fields[21]); rss && kPageSize > 0) {
        snap.resident_bytes = *rss * static_cast<uint64_t>(kPageSize);
      }
      // The start time counts ticks since boot, so the boot time from /proc/stat, in epoch
      // seconds, has to be added to get a calendar time.
      auto start_ticks = Number<uint64_t>(fields[19]);
      std::optional<uint64_t> boot;
      ForEachLine(ReadProcFile("/proc/stat"), [&](std::string_view line) {
        auto f = Fields(line);
        if (f.size() >= 2 && f[0] == "btime") {
          boot = Number<uint64_t>(f[1]);
          return false;
        }
        return true;
      });
      if (start_ticks && boot) {
        snap.start_time_seconds =
            static_cast<double>(*boot) + static_cast<double>(*start_ticks) / static_cast<double>(kTicksPerSecond);
      }
    }
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++snap.open_fds;
  }
  ForEachLine(ReadProcFile("/proc/self/limits"), [&](std::string_view line) {
    if (!line.starts_with("Max open files")) return true;
    // 14 is the length of "Max open files"; the first field after it is the soft limit. The word
    // "unlimited" fails to parse and leaves max_fds at 0.
    auto f = Fields(line.substr(14));
    if (!f.empty()) {
      if (auto v = Number<int64_t>(f[0])) snap.max_fds = *v;
    }
    return false;
  });
  return snap;
}

Figures Sampler::Sample() {
  Figures f;
  auto now = std::chrono::steady_clock::now();

  auto ticks = ProcessTicks(ReadProcFile("/proc/self/stat"));
  auto host = HostCpuTimes(ReadProcFile("/proc/stat"));
  if (primed_) {
    double seconds = std::chrono::duration<double>(now - last_time_).count();
    static const long kTicksPerSecond = sysconf(_SC_CLK_TCK);
    // The tick comparison guards the unsigned subtraction below against wrapping. 50 ticks at 100
    // per second over 2 seconds give 25 percent; a process busy on several cores can exceed 100.
    if (ticks && seconds > 0 && kTicksPerSecond > 0 && *ticks >= last_ticks_) {
      f.pid.cpu = static_cast<double>(*ticks - last_ticks_) / static_cast<double>(kTicksPerSecond) / seconds * 100.0;
    }
    // A total that hasn't grown would mean dividing by zero, and a smaller busy value would wrap,
    // so in both cases the share stays at its default.
    if (host && host->total > last_host_.total && host->busy >= last_host_.busy) {
      f.os.cpu = static_cast<double>(host->busy - last_host_.busy) /
                 static_cast<double>(host->total - last_host_.total) * 100.0;
    }
  }
  primed_ = true;
  last_time_ = now;
  if (ticks) last_ticks_ = *ticks;
  if (host) last_host_ = *host;

  std::string statm = ReadProcFile("/proc/self/statm");
  auto statm_fields = Fields(std::string_view(statm).substr(0, statm.find('\n')));
  if (statm_fields.size() >= 2) {
    static const long kPageSize = sysconf(_SC_PAGESIZE);
    // The second field of statm is the resident size in pages.
    if (auto pages = Number<uint64_t>(statm_fields[1]); pages && kPageSize > 0) {
      f.pid.ram = *pages * static_cast<uint64_t>(kPageSize);
    }
  }

  if (auto mem = HostMemory(ReadProcFile("/proc/meminfo"))) {
    f.os.total_ram = mem->total;
    // Used memory is whatever isn't available; the comparison keeps the unsigned difference from
    // wrapping.
    f.os.ram = mem->total >= mem->available ? mem->total - mem->available : 0;
  }
  if (auto load = LoadAverage(ReadProcFile("/proc/loadavg"))) f.os.load_avg = *load;

  std::string tcp = ReadProcFile("/proc/net/tcp");
  std::string tcp6 = ReadProcFile("/proc/net/tcp6");
  auto own = OwnSocketInodes();
  // Both counts work on the same two texts, so the process's and the host's connections come from
  // one reading of the tables. A table that couldn't be read counts as 0.
  f.pid.conns = CountConnections(tcp, &own) + CountConnections(tcp6, &own);
  f.os.conns = CountConnections(tcp) + CountConnections(tcp6);
  return f;
}

}  // namespace nookery::metrics

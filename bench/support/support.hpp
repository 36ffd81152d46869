#pragma once
// What the benchmarks share: option and core-list parsing, pinning, shell commands and their
// output, pgbench runs, medians, loopback sockets and CPU time.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nookery::testing {
class PgCluster;
}
namespace nookery::db {
class Pool;
}

namespace nookery::bench {

// "1,16" -> {1, 16}; entries that are not positive numbers are left out.
std::vector<int> ParseInts(std::string_view text);

// The command line, a word at a time:
//   Args args(argc, argv, kUsage);
//   while (args.Next()) {
//     if (args.Is("--seconds")) o.seconds = args.Double(); else ... else return args.Fail();
//   }
class Args {
 public:
  Args(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {}
  // Moves to the next word; false after the last.
  bool Next();
  const std::string& word() const { return word_; }
  bool Is(std::string_view option) const { return word_ == option; }
  // The word after an option; without one the usage is printed and the bench ends.
  std::string Value();
  double Double() { return std::atof(Value().c_str()); }
  int Int() { return std::atoi(Value().c_str()); }
  std::vector<int> Ints() { return ParseInts(Value()); }
  // Prints the usage to stderr; returns the exit status for a wrong command line.
  int Fail() const;

 private:
  int argc_;
  char** argv_;
  const char* usage_;
  int at_ = 0;
  std::string word_;
};

// "0-5,8" -> {0, 1, 2, 3, 4, 5, 8}; empty when the text names no CPU.
std::vector<int> ParseCpus(std::string_view text);

// Pins the calling thread, and so every thread and process it starts afterwards, to these CPUs.
// False when the text names none or the system refuses.
bool PinTo(std::string_view cpus);

// Cores for the clients (this process and pgbench) and for PostgreSQL: when neither is given,
// the lower two fifths of the machine and the rest (on 4 cores or more).
void DefaultSplit(std::string& client_cpus, std::string& server_cpus);

// Starts the shared cluster with its processes on `server_cpus` (empty: wherever), then pins
// this process to `client_cpus`; a list it cannot pin to is reported on stderr.
testing::PgCluster& StartSplit(const std::string& client_cpus, const std::string& server_cpus);

// A pool of `connections` over this database of the cluster; the bench ends when it fails.
std::shared_ptr<db::Pool> OpenBenchPool(const testing::PgCluster& cluster, const std::string& dbname, int connections);

// The text as one word for sh.
std::string ShellQuote(std::string_view text);

// A new file under /tmp holding `content`, its name ending in `suffix`; empty when it cannot be
// made. The caller removes it.
std::string TempFile(std::string_view content, std::string_view suffix = "");

struct CommandOutput {
  int status = -1;  // as pclose gives it
  std::string text;
};
// Runs `command` under sh and gathers what it writes to its standard output.
CommandOutput RunCommand(const std::string& command);

// The median (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);
// The value at `fraction` (0..1) of the sorted values, by index; 0 for none.
double Percentile(std::vector<double> values, double fraction);

// A TCP connection to 127.0.0.1:port with Nagle off; -1 when it fails.
int ConnectLoopback(uint16_t port);

// `bytes` random bytes from /dev/urandom as lower-case hex.
std::string RandomHex(std::size_t bytes);

// Busy time (user, nice, system, irq, softirq, steal) of these CPUs together since boot, in
// seconds, from /proc/stat. Over a run: what was spent on them, by whatever ran there.
double BusySeconds(const std::vector<int>& cpus);
// CPU time (user and system) of this process, and of its children that have been waited for.
double ProcessCpuSeconds();
double ChildrenCpuSeconds();

// ---- pgbench ----

// A statement as a pgbench script line: $n becomes :names[n-1]; `sets` (\set lines) go first.
std::string PgbenchScript(std::string_view sql, const std::vector<std::string>& names, std::string_view sets = "");

struct PgbenchRun {
  std::string dbname;
  std::string script;                // the script's text
  std::vector<std::string> defines;  // -D name=value
  std::string mode = "extended";     // -M: simple, extended or prepared
  int clients = 1;
  int threads = 0;  // 0: as many as clients
  int seconds = 1;
  std::string prefix;  // put in front of the command, e.g. "taskset -c 0-2 "
};

struct PgbenchResult {
  double tps = 0;             // without the connection time; 0 when it failed
  int64_t transactions = 0;   // processed
  std::string output;         // everything it wrote
};

PgbenchResult RunPgbench(const testing::PgCluster& cluster, const PgbenchRun& run);

}  // namespace nookery::bench

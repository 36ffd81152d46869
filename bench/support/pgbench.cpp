/*
 * Turns SQL with numbered parameters into pgbench script text, runs pgbench on it through the
 * shell and reads the figures back from its printed report. The caller builds the script with
 * PgbenchScript and puts it in a PgbenchRun with a definition for each variable it names;
 * RunPgbench then needs nothing else but the cluster.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "bench/support/support.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::bench {

std::string PgbenchScript(std::string_view sql, const std::vector<std::string>& names, std::string_view sets) {
  std::string text(sets);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    std::size_t end = i + 1;
    while (sql[i] == '$' && end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
    // "$12" gives 12; a lone $ or any other character gives 0 and is copied as it stands, as is a
    // number with no name.
    const std::size_t n =
        end > i + 1 ? static_cast<std::size_t>(std::atoi(std::string(sql.substr(i + 1, end - i - 1)).c_str())) : 0;
    if (n >= 1 && n <= names.size()) {
      text += ":" + names[n - 1];
      // The loop's own increment then steps past the last digit.
      i = end - 1;
    } else {
      text.push_back(sql[i]);
    }
  }
  return text + ";\n";
}

PgbenchResult RunPgbench(const testing::PgCluster& cluster, const PgbenchRun& run) {
  PgbenchResult result;
  const std::string path = TempFile(run.script, ".sql");
  // The default result has a tps of 0, which marks failure.
  if (path.empty()) return result;
  ::setenv("PGPASSWORD", cluster.password().c_str(), 1);
  std::string defines;
  for (const auto& d : run.defines) defines += " -D " + ShellQuote(d);
  const std::string command =
      run.prefix + fmt::format("{}/pgbench -n -M {} -c {} -j {} -T {} -f {}{} -h {} -p {} -U {} {} 2>&1",
                               NOOKERY_PG_BINDIR, run.mode, run.clients, run.threads > 0 ? run.threads : run.clients,
                               std::max(1, run.seconds), path, defines, cluster.host(), cluster.port(),
                               ShellQuote(cluster.user()), ShellQuote(run.dbname));
  result.output = RunCommand(command).text;
  ::unlink(path.c_str());
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    double tps = 0;
    long long n = 0;
    if (std::sscanf(line.c_str(), "tps = %lf", &tps) == 1) result.tps = tps;
    if (std::sscanf(line.c_str(), "number of transactions actually processed: %lld", &n) == 1) result.transactions = n;
  }
  return result;
}

}  // namespace nookery::bench

// Runs vs_nginx.sh against the real service: starts a throwaway PostgreSQL cluster (the service
// pings its database at start-up), writes a configuration file for it and hands both to the
// script. Usage: http_service_bench [path/to/nookery]; the script's environment (DURATION,
// SERVER_CPUS, WRK_CPUS) passes through.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/support.hpp"
#include "tests/support/pg_cluster.hpp"

extern char** environ;

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : NOOKERY_SERVICE_BINARY;
  auto& cluster = nookery::testing::PgCluster::Shared();
  std::string dbname = cluster.CreateDatabase(true);

  char dir_template[] = "/tmp/nookery-service-bench.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path dir = dir_template;
  std::filesystem::path config = dir / "bench.env";
  {
    std::ofstream out(config);
    out << "APP_PORT=0\n"
        << "DB_HOST=" << cluster.host() << "\nDB_PORT=" << cluster.port() << "\nDB_NAME=" << dbname
        << "\nDB_USER=" << cluster.user() << "\nDB_PASSWORD='" << cluster.password() << "'\n"
        << "DB_MAX_OPEN_CONNS=8\nDB_MAX_IDLE_CONNS=4\nDB_MAX_CONN_LIFETIME=3600\nDB_MAX_IDLE_CONN_LIFETIME=300\n"
        << "CORS_ALLOW_ORIGING=\nCORS_ALLOW_METHODS=\n"
        << "JWT_SECRET_KEY=" << nookery::bench::RandomHex(32) << "\nJWT_LIFETIME=86400\n"
        << "BASIC_AUTH_USER=metrics\nBASIC_AUTH_PASSWORD=" << nookery::bench::RandomHex(12) << "\n"
        << "SMTP_HOST=\nSMTP_PORT=\nSMTP_USER=\nSMTP_PASSWORD=\nERRORS_EMAIL=\n";
  }

  std::string script = NOOKERY_VS_NGINX_SCRIPT;
  std::vector<std::string> args = {"bash", script, "--nookery", binary, config.string()};
  std::vector<char*> argv_out;
  for (auto& a : args) argv_out.push_back(a.data());
  argv_out.push_back(nullptr);
  pid_t pid = 0;
  int status = 1;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv_out.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  } else {
    std::perror("posix_spawnp");
  }
  std::filesystem::remove_all(dir);
  return status;
}

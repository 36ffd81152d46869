// The process as an operator starts it: settings file, database, port; one fatal line or silence.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using nookery::testing::PgCluster;

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when still running and killed by us
  std::string err;
};

std::string Binary() { return std::string(std::getenv("NOOKERY_BINARY_DIR")) + "/cmd/app/nookery"; }

fs::path TempDir() {
  std::string pattern = (fs::temp_directory_path() / "nookery-start-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool PortAnswers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts the binary in `cwd` with extra environment; waits for it to exit, or, when
// `serving_port` is given, until that port answers and then kills it.
Outcome Start(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env_extra,
          uint16_t serving_port = 0) {
  fs::path err_file = cwd / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(100);
    FILE* err = freopen(err_file.c_str(), "w", stderr);
    (void)err;
    for (auto& kv : env_extra) putenv(kv.data());
    std::vector<char*> argv;
    std::string bin = Binary();
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(101);
  }
  Outcome run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      break;
    }
    if ((serving_port != 0 && PortAnswers(serving_port)) || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

void WriteEnv(const fs::path& file, const std::string& db_port, const std::string& app_port) {
  PgCluster& pg = PgCluster::Shared();
  std::ofstream out(file);
  out << "APP_PORT=" << app_port << "\nDB_HOST=127.0.0.1\nDB_PORT=" << db_port << "\nDB_NAME=postgres\nDB_USER="
      << pg.user() << "\nDB_PASSWORD='" << pg.password() << "'\nJWT_SECRET_KEY=k\nSMTP_HOST=\n";
}

// "yyyy/mm/dd hh:mm:ss message\n", with the time in UTC.
void ExpectOneFatalLine(const std::string& err, const std::string& message_prefix) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, std::regex(R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ([^\n]*)\n)")))
      << err;
  EXPECT_EQ(m[7].str().rfind(message_prefix, 0), 0u) << err;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  int logged = std::stoi(m[4]) * 60 + std::stoi(m[5]);
  int expected = utc.tm_hour * 60 + utc.tm_min;
  EXPECT_LE(std::abs(logged - expected) % (24 * 60 - 1), 1) << "log time is not UTC: " << err;
}

}  // namespace

TEST(Startup, SilentWhenAllIsWell) {
  fs::path dir = TempDir();
  fs::create_directories(dir / "cmd" / "app");
  uint16_t port = FreePort();
  WriteEnv(dir / ".env", std::to_string(PgCluster::Shared().port()), std::to_string(port));
  Outcome run = Start(dir / "cmd" / "app", {}, {}, port);
  EXPECT_EQ(run.status, -1) << "the service ended: " << run.err;
  EXPECT_EQ(run.err, "");
  fs::remove_all(dir);
}

TEST(Startup, FatalLinesAndStatus) {
  fs::path dir = TempDir();
  fs::create_directories(dir / "cmd" / "app");
  uint16_t dead_port = FreePort();

  // The database is down: the process ends before it listens, in UTC whatever the host's zone.
  WriteEnv(dir / ".env", std::to_string(dead_port), std::to_string(FreePort()));
  Outcome down = Start(dir / "cmd" / "app", {}, {"TZ=Asia/Tokyo"});
  EXPECT_EQ(down.status, 1);
  ExpectOneFatalLine(down.err, "");

  // The port is taken by another process.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  WriteEnv(dir / ".env", std::to_string(PgCluster::Shared().port()), std::to_string(ntohs(addr.sin_port)));
  Outcome taken = Start(dir / "cmd" / "app", {}, {});
  ::close(holder);
  EXPECT_EQ(taken.status, 1);
  ExpectOneFatalLine(taken.err, "failed to listen: ");

  // No settings file where the default path points.
  Outcome missing = Start(dir, {}, {});
  EXPECT_EQ(missing.status, 1);
  ExpectOneFatalLine(missing.err, "open ../../.env: no such file or directory");

  // A malformed integer setting names its key.
  {
    std::ofstream out(dir / "bad.env");
    out << "DB_MAX_OPEN_CONNS=ten\n";
  }
  Outcome bad = Start(dir, {"-config", (dir / "bad.env").string()}, {});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("DB_MAX_OPEN_CONNS"), std::string::npos) << bad.err;
  fs::remove_all(dir);
}

TEST(Startup, CommandLineFlags) {
  fs::path dir = TempDir();
  Outcome help = Start(dir, {"-h"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Path to .env config file"), std::string::npos) << help.err;

  Outcome unknown = Start(dir, {"--nope"}, {});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("-config"), std::string::npos) << unknown.err;
  fs::remove_all(dir);
}

// The process as an operator starts it: settings file, database, port; one fatal line or silence.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "internal/service_provider/service_provider.hpp"
#include "internal/services/env/env.hpp"
#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::FreePort;
using nookery::testing::PgCluster;

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when still running and killed by us
  std::string err;
};

fs::path TempDir() {
  std::string pattern = (fs::temp_directory_path() / "nookery-start-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// Starts the binary in `cwd` with extra environment; waits for it to exit, or, when
// `serving_port` is given, until that port answers and then kills it.
Outcome Start(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env_extra,
              uint16_t serving_port = 0) {
  args.insert(args.begin(), BuiltProgram("nookery"));
  Outcome run;
  {
    Child child({.cwd = cwd, .argv = std::move(args), .env = std::move(env_extra), .err = cwd / "stderr.txt",
                 .truncate = true});
    if (child.Await(serving_port, std::chrono::seconds(20)) == Child::State::kEnded) run.status = child.status();
  }
  std::ifstream in(cwd / "stderr.txt");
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

  // A login the mailer does not know stops the start, mail configured or not.
  {
    std::ofstream out(dir / "auth.env");
    out << "SMTP_HOST=\nSMTP_AUTH=cram-md5\n";
  }
  Outcome auth = Start(dir, {"-config", (dir / "auth.env").string()}, {});
  EXPECT_EQ(auth.status, 1);
  ExpectOneFatalLine(auth.err, "SMTP_AUTH must be login, plain or none, not \"cram-md5\"");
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

// With -config and WEB_DIR the service needs nothing from its working directory: it serves the
// web directory named beside its settings and finds the API viewer's package beside itself (a
// copy of the binary in an installation of its own, with a package of its own).
TEST(Startup, RunsFromAnyDirectoryWithConfigAndWebDir) {
  fs::path dir = TempDir();
  fs::create_directories(dir / "bin");
  fs::copy_file(BuiltProgram("nookery"), dir / "bin" / "nookery");
  fs::permissions(dir / "bin" / "nookery", fs::perms::owner_all);
  fs::create_directories(dir / "node_modules" / "swagger-ui-dist");
  std::ofstream(dir / "node_modules" / "swagger-ui-dist" / "swagger-ui-bundle.js") << "/* bundle */";
  std::ofstream(dir / "node_modules" / "swagger-ui-dist" / "swagger-ui.css") << "/* the installed one */";
  fs::create_directories(dir / "conf");
  fs::create_directories(dir / "site" / "files");
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "site" / "hello.txt") << "hello from the site";
  uint16_t port = FreePort();
  WriteEnv(dir / "conf" / "nookery.env", std::to_string(PgCluster::Shared().port()), std::to_string(port));
  std::ofstream(dir / "conf" / "nookery.env", std::ios::app) << "WEB_DIR=../site\n";

  const std::string config = (dir / "conf" / "nookery.env").string();
  Child child({.cwd = dir / "elsewhere", .argv = {(dir / "bin" / "nookery").string(), "-config", config}});
  ASSERT_EQ(child.Await(port, std::chrono::seconds(20)), Child::State::kListening)
      << "the service did not start from " << (dir / "elsewhere");

  auto file = nookery::testing::SendHttp(port, "GET", "/hello.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "hello from the site");
  auto viewer = nookery::testing::SendHttp(port, "GET", "/docs/index.html");
  EXPECT_EQ(viewer.status, 200);
  // The viewer's own files come from the package beside the binary.
  EXPECT_EQ(nookery::testing::SendHttp(port, "GET", "/docs/swagger-ui.css").body, "/* the installed one */");

  child.Kill();
  fs::remove_all(dir);
}

// The file store of a container whose settings name WEB_DIR saves and removes there.
TEST(Startup, FileStoreFollowsWebDir) {
  fs::path dir = TempDir();
  fs::create_directories(dir / "conf");
  fs::create_directories(dir / "site" / "files");
  WriteEnv(dir / "conf" / "nookery.env", std::to_string(PgCluster::Shared().port()), "0");
  std::ofstream(dir / "conf" / "nookery.env", std::ios::app) << "WEB_DIR=../site\n";
  auto settings = nookery::services::env::Load((dir / "conf" / "nookery.env").string(), {});
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  auto container = nookery::service_provider::Build(*settings);
  ASSERT_TRUE(container.has_value()) << container.error().message();
  nookery::interfaces::UploadedFile upload;
  upload.content = "photo bytes";
  ASSERT_FALSE((*container)->GetFileRepository().Save(upload, "/files/a.jpg").has_value());
  std::ifstream saved(dir / "site" / "files" / "a.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "photo bytes");
  ASSERT_FALSE((*container)->GetFileRepository().Delete("/files/a.jpg").has_value());
  EXPECT_FALSE(fs::exists(dir / "site" / "files" / "a.jpg"));
  fs::remove_all(dir);
}

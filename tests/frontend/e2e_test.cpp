// The web app in a real browser against the whole service: the built web/ is copied into the
// harness's web directory and tests/frontend/e2e.mjs walks through the household's flows.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using nookery::testing::ServiceHarness;

namespace {

std::string RandomHex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xff;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// Runs the program and returns its exit status (-1 when it could not run or was killed).
int RunProgram(const std::vector<std::string>& argv, const std::string& secret, const std::string& password,
               const std::string& database) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("NOOKERY_E2E_JWT_SECRET", secret.c_str(), 1);
    setenv("NOOKERY_E2E_PASSWORD", password.c_str(), 1);
    // The walk writes a few rows the app cannot make (places in a cycle) straight into its database.
    setenv("NOOKERY_E2E_DATABASE", database.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FrontendE2E, HouseholdFlowsInTheBrowser) {
  const char* source = std::getenv("NOOKERY_SOURCE_DIR");
  const char* binary = std::getenv("NOOKERY_BINARY_DIR");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(binary, nullptr);
  const fs::path built = fs::path(source) / "web";
  ASSERT_TRUE(fs::exists(built / "assets")) << "the web app is not built: run (cd frontend && npm ci && npm run build)";
  ASSERT_TRUE(fs::exists(fs::path(source) / "frontend" / "node_modules" / "playwright-core"))
      << "the front end's packages are missing: run (cd frontend && npm ci)";

  const std::string secret = RandomHex(32);
  ServiceHarness::Options options;
  options.settings["JWT_SECRET_KEY"] = secret;
  ServiceHarness harness(options);

  // Everything the build made; uploads of this run go to the harness's own files/.
  for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
    if (entry.path().filename() == "files") continue;
    fs::copy(entry.path(), harness.web_dir() / entry.path().filename(), fs::copy_options::recursive);
  }

  const std::string user = "household";
  const std::string password = RandomHex(12);
  harness.CreateUser(user, password);

  const fs::path out = fs::path(binary) / "frontend-screenshots";
  fs::remove_all(out);
  const std::string script = (fs::path(source) / "tests" / "frontend" / "e2e.mjs").string();
  // Secrets travel in the environment, not on a command line other processes can read.
  const int status =
      RunProgram({"node", script, "--port", std::to_string(harness.port()), "--user", user, "--out", out.string()},
                 secret, password, nookery::testing::PgCluster::Shared().ConnectionString(harness.dbname()));
  EXPECT_EQ(status, 0) << "the browser walk failed; its log is above, screenshots in " << out;
  for (const char* shot : {"home", "place", "thing"}) {
    for (const char* size : {"phone", "desktop"}) {
      EXPECT_TRUE(fs::exists(out / (std::string(shot) + "-" + size + ".png"))) << shot << " " << size;
    }
  }
}

}  // namespace

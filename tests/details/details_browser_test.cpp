// The details, repeat and calendar screens of the web app in a real browser against the whole
// service (details_browser.mjs).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/harness/service_harness.hpp"
#include "tests/support/seed.hpp"

namespace fs = std::filesystem;
using nookery::testing::Seed;
using nookery::testing::ServiceHarness;

namespace {

// The script runs as a child process against a live service with its own copy of the web app. The
// test learns the outcome only from the child's exit status.
TEST(DetailsBrowser, ANewUserRecordsLendsRemindsAndSubscribes) {
  const char* source = std::getenv("NOOKERY_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path built = fs::path(source) / "web";
  ASSERT_TRUE(fs::exists(built / "assets")) << "the web app is not built: run (cd frontend && npm ci && npm run build)";

  ServiceHarness harness;
  for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
    if (entry.path().filename() == "files") continue;
    fs::copy(entry.path(), harness.web_dir() / entry.path().filename(), fs::copy_options::recursive);
  }
  std::random_device rd;
  const std::string password = "pw" + std::to_string(rd()) + std::to_string(rd());
  harness.CreateUser("household", password);
  const Seed seed(harness.dbname());
  const std::string thing = std::to_string(seed.Thing(seed.Place("Garage"), "Drill"));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The password goes through the environment, not the arguments, so it does not show up in
    // process listings.
    setenv("NOOKERY_E2E_PASSWORD", password.c_str(), 1);
    const std::string script = (fs::path(source) / "tests/details/details_browser.mjs").string();
    const std::string port = std::to_string(harness.port());
    const char* binary = std::getenv("NOOKERY_BINARY_DIR");
    const std::string out = (fs::path(binary ? binary : "/tmp") / "details-screenshots").string();
    // execlp finds node on the PATH and returns only if it could not start it. The argument list
    // must end with a null char pointer.
    execlp("node", "node", script.c_str(), "--port", port.c_str(), "--user", "household", "--thing", thing.c_str(),
           "--out", out.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stream buffers inherited from the parent. Code 127 then
    // fails the status check there.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child killed
  // by a signal fails too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the browser walk failed; its log is above";
}

}  // namespace

// The OpenAPI document as the service serves it, linted by Redocly's CLI (npm @redocly/cli, a
// devDependency of the repository root): no errors allowed, warnings shown in the test log. The
// rules we turn off, each with its reason, are in redocly.yaml beside this file.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "docs/docs.hpp"
#include "docs/openapi.hpp"
#include "internal/app/route_table.hpp"
#include "tests/harness/service_harness.hpp"

namespace nookery::testing {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The command's exit status; its output goes to the test log.
int RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return -1;
  char buf[4096];
  std::string output;
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);
  int status = pclose(pipe.release());
  std::fputs(output.c_str(), stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RedoclyLint, ServedOpenApiDocumentHasNoErrors) {
  const std::string npx = NOOKERY_NPX;
  ASSERT_FALSE(npx.empty()) << "npx was not found when the build was configured";
  const fs::path root = NOOKERY_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(root / "node_modules/@redocly/cli/package.json"))
      << "@redocly/cli is not installed: run npm ci --ignore-scripts at the repository root";

  ServiceHarness::Options options;
  options.app.docs = docs::NewHandler({.ui_dir = {}, .openapi = docs::OpenApiFor(app::RouteTable()).value()});
  ServiceHarness harness(std::move(options));
  HttpReply served = harness.Get("/docs/openapi.json");
  ASSERT_EQ(served.status, 200);

  const char* bin = std::getenv("NOOKERY_BINARY_DIR");
  const fs::path dir = bin ? fs::path(bin) / "tests" / "docs" : fs::temp_directory_path();
  fs::create_directories(dir);
  const fs::path file = dir / "openapi.json";
  std::ofstream(file, std::ios::binary) << served.body;

  // --no-install: only the CLI the lock file names, never one fetched now. No telemetry, no
  // update check.
  const std::string command = "cd " + Quoted(root.string()) +
                              " && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true " + Quoted(npx) +
                              " --no-install redocly lint --config " +
                              Quoted((root / "tests/docs/redocly.yaml").string()) + " " + Quoted(file.string());
  EXPECT_EQ(RunCommand(command), 0) << "redocly lint found errors in the served openapi.json; see above";
}

}  // namespace
}  // namespace nookery::testing

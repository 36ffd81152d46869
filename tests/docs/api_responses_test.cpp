// Runs after every test that talks to the service (a ctest fixture cleanup): each answer they got,
// as the harness logged it, must be one the OpenAPI document describes (tests/docs/responses.mjs).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "docs/openapi.hpp"
#include "internal/app/route_table.hpp"
#include "internal/json/writer.hpp"

namespace nookery::docs {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(ApiResponses, EveryLoggedAnswerMatchesTheDocument) {
  const char* log = std::getenv("NOOKERY_RESPONSE_LOG");
  if (log == nullptr || *log == '\0') GTEST_SKIP() << "NOOKERY_RESPONSE_LOG is not set: no answers were logged";
  std::string node = NOOKERY_NODE;
  ASSERT_FALSE(node.empty()) << "node was not found when the build was configured";

  const std::vector<ApiRoute> routes = ApiRoutesOf(app::RouteTable());
  auto document = BuildOpenApi(routes);
  ASSERT_TRUE(document) << document.error().message();
  json::Writer w;
  w.BeginArray();
  for (const ApiRoute& r : routes) w.BeginObject().Key("method").String(r.method).Key("path").String(r.path).EndObject();
  w.EndArray();

  const fs::path dir = fs::path(log).parent_path();
  fs::create_directories(dir);
  const fs::path doc_file = dir / "openapi.json";
  const fs::path routes_file = dir / "openapi_routes.json";
  std::ofstream(doc_file) << *document;
  std::ofstream(routes_file) << w.str();

  const std::string command = Quoted(node) + " " + Quoted(std::string(NOOKERY_DOCS_SCRIPTS) + "/responses.mjs") +
                              " --doc " + Quoted(doc_file.string()) + " --routes " + Quoted(routes_file.string()) +
                              " --log " + Quoted(log) + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);
  const int status = pclose(pipe.release());
  std::fputs(output.c_str(), stdout);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "answers that the document does not describe; see above";
}

}  // namespace
}  // namespace nookery::docs

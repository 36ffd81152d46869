// Runs after every test that talks to the service (a ctest fixture cleanup): each answer they got,
// as the harness logged it, must be one the OpenAPI document describes (tests/docs/responses.mjs).
// The check itself is shown to refuse what it must on a few answers made up here.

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

// Single quotes keep the shell from splitting a path at spaces or expanding characters in it. The
// string must not contain a single quote itself.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

fs::path WorkDir() {
  // The directory beside the log comes first, then one in the build tree, then the system's
  // temporary directory. An empty log variable counts as unset. Using the log's parent keeps the
  // files written here out of the directory that is checked.
  const char* log = std::getenv("NOOKERY_RESPONSE_LOG");
  const char* bin = std::getenv("NOOKERY_BINARY_DIR");
  fs::path dir = log && *log ? fs::path(log).parent_path() : bin ? fs::path(bin) / "tests" / "responses"
                                                                 : fs::temp_directory_path() / "nookery-responses";
  fs::create_directories(dir);
  return dir;
}

struct Outcome {
  // Stays -1 when the script could not be started or was ended by a signal. Neither test accepts
  // that value, so a check that did not run cannot pass.
  int status = -1;
  std::string output;
};

// The document and the routes in order, written once, then responses.mjs over a log directory.
Outcome Check(const fs::path& log) {
  static const fs::path dir = WorkDir();
  // A static initializer runs once per process, so both tests and all the made-up cases share the
  // same two files.
  static const bool written = [] {
    const std::vector<ApiRoute> routes = ApiRoutesOf(app::RouteTable());
    auto document = BuildOpenApi(routes);
    EXPECT_TRUE(document) << document.error().message();
    json::Writer w;
    w.BeginArray();
    for (const ApiRoute& r : routes) w.BeginObject().Key("method").String(r.method).Key("path").String(r.path).EndObject();
    w.EndArray();
    // If building the document failed, the expectation above has already recorded it, and "{}"
    // keeps the file valid JSON. Both streams are temporaries, closed at the end of their
    // statement, so the contents are complete before the script reads them.
    std::ofstream(dir / "openapi.json") << document.value_or("{}");
    std::ofstream(dir / "openapi_routes.json") << w.str();
    return true;
  }();
  (void)written;
  std::string node = NOOKERY_NODE;
  if (node.empty()) {
    ADD_FAILURE() << "node was not found when the build was configured";
    return {};
  }
  const std::string command = Quoted(node) + " " + Quoted(std::string(NOOKERY_DOCS_SCRIPTS) + "/responses.mjs") +
                              " --doc " + Quoted((dir / "openapi.json").string()) + " --routes " +
                              Quoted((dir / "openapi_routes.json").string()) + " --log " + Quoted(log.string()) +
                              " 2>&1";
  // The deleter closes the pipe if appending the output throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  Outcome out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.output.append(buf, n);
  // The output has been read to its end before this waits for the child. release() hands the pipe
  // over, so that it is closed just once and its exit status can be kept.
  const int status = pclose(pipe.release());
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(ApiResponses, EveryLoggedAnswerMatchesTheDocument) {
  const char* log = std::getenv("NOOKERY_RESPONSE_LOG");
  // Skipped, not failed, so the program can also be run by itself without a log.
  if (log == nullptr || *log == '\0') GTEST_SKIP() << "NOOKERY_RESPONSE_LOG is not set: no answers were logged";
  Outcome out = Check(log);
  std::fputs(out.output.c_str(), stdout);
  EXPECT_EQ(out.status, 0) << "answers that the document does not describe; see above";
}

TEST(ApiResponses, TheCheckRefusesWhatTheDocumentDoesNotDescribe) {
  // The backslashes are meant to stay: a body is logged as a JSON string inside a JSON line, so
  // its own quotes must arrive escaped.
  constexpr std::string_view kPlace =
      R"({\"id\":12,\"parent_id\":null,\"title\":\"Shed\",\"created_at\":\"2024-01-01 10:00:00\",)"
      R"(\"updated_at\":\"2024-01-01 10:00:00\"})";
  struct Case {
    const char* what;
    std::string line;
    // Text that the script's output must contain when it refuses the line.
    const char* mismatch;  // nullptr: passes
  };
  // Nothing is escaped here, so callers pass bodies already escaped. The body "null" is written as
  // a JSON null instead of a string.
  auto line = [](std::string_view method, std::string_view target, int status, std::string_view type,
                 std::string_view body) {
    return "{\"method\":\"" + std::string(method) + "\",\"target\":\"" + std::string(target) +
           "\",\"status\":" + std::to_string(status) + ",\"type\":\"" + std::string(type) + "\",\"body\":" +
           (body == "null" ? std::string("null") : "\"" + std::string(body) + "\"") + "}";
  };
  const std::string json = "application/json";
  const Case cases[] = {
      {"a place as written", line("GET", "/api/v1/places/12", 200, json, kPlace), nullptr},
      {"letter case and a trailing slash", line("GET", "/API/V1/PLACES/12/", 404, json, "{}"), nullptr},
      {"expired is not a thing id", line("GET", "/api/v1/things/notifications/expired", 200, json,
                                         R"({\"notifications\":[]})"), nullptr},
      {"an id beyond 64 bits routes nowhere", line("GET", "/api/v1/places/99999999999999999999", 404, json, "{}"),
       nullptr},
      {"a key missing", line("GET", "/api/v1/places/12", 200, json, R"({\"id\":12,\"title\":\"Shed\"})"),
       "required property 'parent_id'"},
      {"a key too many", line("GET", "/api/v1/tags/3", 404, json, R"({\"error\":\"\",\"x\":1})"),
       "does not match the document"},
      {"null where the writer never puts one",
       line("GET", "/api/v1/places", 200, json, R"({\"places\":null})"), "must be array"},
      {"a status not listed", line("GET", "/api/v1/places", 418, json, "{}"), "does not list"},
      {"another media type", line("GET", "/api/v1/places", 200, "text/html; charset=utf-8", "null"),
       "the document says application/json"},
      {"a rule the record does not have",
       line("POST", "/api/v1/tags", 400, json, R"([{\"field\":\"AddTagRequest.Colour\",\"tag\":\"required\",\"value\":\"\"}])"),
       "does not match the document"},
  };
  // Kept apart from the real log, since most of these lines are wrong on purpose.
  const fs::path dir = WorkDir() / "self-check";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the script sees one line only and a mismatch cannot come from an
    // earlier case.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "1.jsonl") << c.line << "\n";
    Outcome out = Check(dir);
    if (c.mismatch == nullptr) {
      EXPECT_EQ(out.status, 0) << out.output;
    } else {
      // Exactly 1, so a check that never ran does not count as a refusal. Node also exits with 1
      // on an uncaught exception, so the text is compared as well.
      EXPECT_EQ(out.status, 1) << out.output;
      EXPECT_NE(out.output.find(c.mismatch), std::string::npos) << out.output;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nookery::docs

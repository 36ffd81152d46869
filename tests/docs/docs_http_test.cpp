// The viewer under /docs/ and the metrics page, on the real service over HTTP; then the node scripts
// that validate doc.json against the route table and load both pages in headless Chromium.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "docs/docs.hpp"
#include "docs/openapi.hpp"
#include "internal/json/writer.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/app/route_table.hpp"
#include "tests/harness/service_harness.hpp"

namespace nookery::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Starts the service inside the test process and checks its documentation and metrics pages
// through real connections. The DocsHttpTest cases share one harness, whose random metrics user
// and password are made once for the suite and turned into request headers by Credentials and
// Base64. HeldConnection and OwnRss supply a known connection and a memory figure to hold against
// what the metrics report. For the node scripts, WriteRouteTable leaves the routes in a file and
// RunNode turns the script's exit status into the verdict. The prefix test builds a harness of its
// own, since it needs no credentials.
std::string RandomText(size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the closing NUL, so one is taken off to keep it from being picked. Letters and
  // digits alone also keep a colon out of the user name, where it would shift the split between
  // user and password in a Basic header.
  for (size_t i = 0; i < n; ++i) out += kChars[rd() % (sizeof kChars - 1)];
  return out;
}

// Standard Base64 with padding: three bytes make 24 bits, which are cut into four groups of six.
// The uint8_t casts are needed because char may be signed, and a byte above 127 would then spread
// its sign bits over the neighbouring groups.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap round to a huge
  // number for an input shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(n >> k) & 63];
  }
  if (i + 1 == in.size()) {
    // One byte is left: its 8 bits fill two characters, the second topped up with zero bits. "a"
    // (0x61) gives "YQ==".
    uint32_t n = uint8_t(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes are left: 16 bits fill three characters. "ab" gives "YWI=".
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The second number in statm is the resident size in pages, hence the multiplication to get bytes.
// If the file cannot be read the result is 0.
uint64_t OwnRss() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A keep-alive connection that has had one answer and then stays open, idle.
class HeldConnection {
 public:
  // HTTP/1.1 keeps a connection open unless told otherwise, so the request needs no header for it.
  // The first bytes received are enough to show that the service has accepted and answered; the
  // rest of the reply is not read.
  explicit HeldConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure connected_ stays false for the caller to check, and the destructor still closes
    // the descriptor.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string request = "GET /docs/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    connected_ = ::recv(fd_, buf, sizeof buf, 0) > 0;
  }
  // The connection lasts as long as the object, so it must stay in scope while the figures are
  // compared.
  ~HeldConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class DocsHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pair must exist before the options are filled, because the settings and the metrics
    // handler both receive it here.
    user_ = "metrics-" + RandomText(6);
    password_ = RandomText(20);
    ServiceHarness::Options options;
    options.settings["BASIC_AUTH_USER"] = user_;
    options.settings["BASIC_AUTH_PASSWORD"] = password_;
    // The OpenAPI document is generated from the service's own route table, not from a list kept
    // for the test.
    options.app.docs = docs::NewHandler({.ui_dir = {}, .openapi = docs::OpenApiFor(app::RouteTable()).value()});
    options.app.metrics = metrics::New(user_, password_);
    harness_ = new ServiceHarness(std::move(options));
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  // User and password are joined by a colon before encoding, as Basic authentication asks.
  static HeaderList Credentials(std::string_view user, std::string_view password) {
    return {{"Authorization", "Basic " + Base64(std::string(user) + ":" + std::string(password))}};
  }

  static inline ServiceHarness* harness_ = nullptr;
  static inline std::string user_;
  static inline std::string password_;
};

TEST_F(DocsHttpTest, RedirectsToTheViewerPage) {
  // The missing slash and the capitals must lead to the same page as the plain address.
  for (const char* target : {"/docs/", "/docs", "/DOCS/"}) {
    HttpReply reply = harness_->Get(target);
    EXPECT_EQ(reply.status, 301) << target;
    EXPECT_EQ(reply.Header("Location").value_or(""), "/docs/index.html") << target;
  }
}

TEST_F(DocsHttpTest, ServesPageDocumentAndViewerFilesWithoutToken) {
  HttpReply page = harness_->Get("/docs/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("swagger-ui-bundle.js"), std::string::npos);
  // No inline script or style: the page's policy allows its own files only.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("<style>"), std::string::npos) << page.body;
  EXPECT_NE(page.Header("Content-Security-Policy").value_or("").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page.Header("X-Frame-Options").value_or(""), "DENY");
  // The whole API first, doc.json selectable beside it.
  HttpReply script = harness_->Get("/docs/viewer.js");
  EXPECT_EQ(script.Header("Content-Type").value_or(""), "text/javascript; charset=utf-8");
  const size_t openapi_at = script.body.find(R"({url: "/docs/openapi.json")");
  const size_t swagger_at = script.body.find(R"({url: "/docs/doc.json")");
  // Both positions are checked before they are compared: npos is the largest size_t, so a missing
  // doc.json entry would otherwise satisfy the comparison below.
  EXPECT_NE(openapi_at, std::string::npos) << script.body;
  EXPECT_NE(swagger_at, std::string::npos) << script.body;
  EXPECT_LT(openapi_at, swagger_at);
  EXPECT_NE(script.body.find(R"("urls.primaryName": "OpenAPI 3.1)"), std::string::npos) << script.body;

  HttpReply doc = harness_->Get("/docs/doc.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.Header("Content-Type").value_or(""), "application/json");
  bj::value parsed = bj::parse(doc.body);
  EXPECT_EQ(parsed.at("info").at("title"), "Nookery API");
  // Without these two members a Swagger 2.0 client uses the host that served the document, so one
  // text fits every address.
  EXPECT_FALSE(parsed.as_object().contains("host"));
  EXPECT_FALSE(parsed.as_object().contains("basePath"));
  // The route must hand out the filled text byte for byte.
  EXPECT_EQ(doc.body, docs::ReadDoc(docs::kSwaggerName).value());

  struct File {
    const char* name;
    const char* type;
  };
  auto ui_dir = docs::FindSwaggerUiDir();
  // The directory is dereferenced below for the expected sizes, so the test stops here if the
  // package is absent.
  ASSERT_TRUE(ui_dir.has_value()) << "swagger-ui-dist not installed: run npm ci at the repository root";
  for (File f : {File{"swagger-ui.css", "text/css; charset=utf-8"},
                 File{"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
                 File{"swagger-ui-standalone-preset.js", "text/javascript; charset=utf-8"},
                 File{"favicon-32x32.png", "image/png"}}) {
    HttpReply reply = harness_->Get(std::string("/docs/") + f.name);
    EXPECT_EQ(reply.status, 200) << f.name;
    EXPECT_EQ(reply.Header("Content-Type").value_or(""), f.type) << f.name;
    // Comparing sizes catches a cut-off or wrong file without printing a whole bundle on failure.
    EXPECT_EQ(reply.body.size(), fs::file_size(*ui_dir / f.name)) << f.name;
  }
  HttpReply head = harness_->Request("HEAD", "/docs/doc.json");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(DocsHttpTest, NothingOutsideThePackageDirectory) {
  // A file next to the package directory, which a climbing name would reach.
  auto ui_dir = docs::FindSwaggerUiDir();
  ASSERT_TRUE(ui_dir.has_value());
  // The names climb with plain dots, with encoded dots or slashes and with a backslash; others use
  // a subfolder, a hidden name, a NUL or a doubled slash. Even ./swagger-ui.css is refused,
  // although it would resolve to a file that is served: names are not tidied up first.
  for (const char* target :
       {"/docs/nothing.js", "/docs/../package.json", "/docs/..%2fpackage.json", "/docs/%2e%2e/package.json",
        "/docs/./swagger-ui.css", "/docs/sub/swagger-ui.css", "/docs/.bin", "/docs/..", "/docs/%00",
        "/docs//etc/passwd", "/docs/..\\package.json"}) {
    HttpReply reply = harness_->Get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.Header("Content-Type").value_or(""), "application/json") << target;
  }
  HttpReply missing = harness_->Get("/docs/nothing.js");
  EXPECT_EQ(missing.body, R"({"error":"Cannot GET /docs/nothing.js"})");
}

TEST_F(DocsHttpTest, MetricsRefusesWithoutTheRightUser) {
  // Most cases are one step away from the right header: a letter too many in either half, the
  // colon left out, or the right pair under another scheme. The last is not Base64 at all.
  const HeaderList cases[] = {
      {},
      Credentials(user_, password_ + "x"),
      Credentials(user_ + "x", password_),
      Credentials("", ""),
      {{"Authorization", "Basic " + Base64(user_ + password_)}},  // no colon
      {{"Authorization", "Bearer " + Base64(user_ + ":" + password_)}},
      {{"Authorization", "Basic %%%%"}},
  };
  for (const auto& headers : cases) {
    HttpReply reply = harness_->Get("/metrics", {}, headers);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.Header("WWW-Authenticate").value_or(""), "basic realm=Restricted");
    // The same status, header and text in each case, so the reply does not tell which half was
    // wrong.
    EXPECT_EQ(reply.body, "Unauthorized");
  }
  // With credentials a HEAD gets 405, as the next test shows; without them it gets 401, so the
  // user is checked before the method.
  EXPECT_EQ(harness_->Request("HEAD", "/metrics").status, 401);
}

TEST_F(DocsHttpTest, MetricsPageAndHead) {
  HttpReply page = harness_->Get("/metrics", {}, Credentials(user_, password_));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Nookery metrics</title>"), std::string::npos);
  // No absolute address appears in the page, so its markup names no other host to load from.
  EXPECT_EQ(page.body.find("http://"), std::string::npos);
  EXPECT_EQ(page.body.find("https://"), std::string::npos);

  // Only exactly application/json gets the figures.
  HeaderList near = Credentials(user_, password_);
  near.emplace_back("Accept", "application/json, text/plain");
  EXPECT_EQ(harness_->Get("/metrics", {}, near).Header("Content-Type").value_or(""), "text/html; charset=utf-8");

  HttpReply head = harness_->Request("HEAD", "/metrics", {}, Credentials(user_, password_));
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.Header("Allow").value_or(""), "GET");
}

TEST_F(DocsHttpTest, MetricsFiguresArePlausible) {
  // Opened before the first poll and kept to the end of the test, so there is one connection that
  // the figures must contain.
  HeldConnection held(harness_->port());
  ASSERT_TRUE(held.connected());
  HeaderList headers = Credentials(user_, password_);
  headers.emplace_back("Accept", "application/json");

  // The figures are measured every 3 seconds, so the held connection shows up within one round.
  bj::object figures;
  // Ten seconds leave room for three rounds of measuring. The steady clock is used because a
  // change of the system time must not stretch or cut the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpReply reply = harness_->Get("/metrics", {}, headers);
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.Header("Content-Type").value_or(""), "application/json");
    figures = bj::parse(reply.body).as_object();
    // Earlier replies may predate the held connection, so the figures are kept only once it is
    // counted. Until then the loop polls every 300 ms.
    if (figures.at("pid").at("conns").to_number<int64_t>() >= 1) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const bj::object& pid = figures.at("pid").as_object();
  const bj::object& os = figures.at("os").as_object();
  // The service runs in this process: its RSS is ours, give or take what changed since.
  double ram = pid.at("ram").to_number<double>();
  double own = static_cast<double>(OwnRss());
  // The figure may be some seconds old, so half to double is accepted: with 100 MB resident now,
  // 50 to 200 MB passes. That is still narrow enough to catch a value in pages or kilobytes.
  EXPECT_GT(ram, own * 0.5);
  EXPECT_LT(ram, own * 2.0);
  EXPECT_GE(pid.at("cpu").to_number<double>(), 0.0);
  EXPECT_LE(os.at("cpu").to_number<double>(), 100.0);
  EXPECT_GE(os.at("cpu").to_number<double>(), 0.0);
  EXPECT_GT(os.at("total_ram").to_number<double>(), ram);
  EXPECT_LE(os.at("ram").to_number<double>(), os.at("total_ram").to_number<double>());
  EXPECT_GE(os.at("load_avg").to_number<double>(), 0.0);
  // Both ends of the held connection are on this host.
  EXPECT_GE(os.at("conns").to_number<int64_t>(), pid.at("conns").to_number<int64_t>() + 1);
}

// The route table as the node script reads it: [{"method":"GET","pattern":"/v1/places"}, ...].
fs::path WriteRouteTable() {
  json::Writer w;
  w.BeginArray();
  for (const auto& r : app::RouteTable()) {
    w.BeginObject().Key("method").String(r.method).Key("pattern").String(r.pattern).EndObject();
  }
  w.EndArray();
  const char* bin = std::getenv("NOOKERY_BINARY_DIR");
  // Outside the build's own test run the variable may be unset, and the system's temporary folder
  // is used instead.
  fs::path dir = bin ? fs::path(bin) / "tests" / "docs" : fs::temp_directory_path();
  fs::create_directories(dir);
  fs::path file = dir / "route_table.json";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before its path is handed to another process.
  std::ofstream(file) << w.str();
  return file;
}

// Runs a node script of this folder with the given arguments; its output goes to the test log.
int RunNode(const std::string& script, const std::string& args) {
  std::string node = NOOKERY_NODE;
  if (node.empty()) {
    // A missing node counts as a failure, not a skip, so the script checks cannot drop out
    // unnoticed.
    ADD_FAILURE() << "node was not found when the build was configured";
    return -1;
  }
  // Only the program and the script path are quoted here; args reaches the shell as it is, so
  // callers quote their values. Standard error joins the pipe so that a script's complaints reach
  // the log too.
  std::string command = "'" + node + "' '" + std::string(NOOKERY_DOCS_SCRIPTS) + "/" + script + "' " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  char buf[4096];
  // The output is read to its end before pclose. Closing sooner would lose text and could kill a
  // script that is still writing.
  std::string output;
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);
  // release() takes the pipe from the unique_ptr, since the status is needed here and a second
  // pclose must not follow.
  int status = pclose(pipe.release());
  std::fputs(output.c_str(), stdout);
  // A script ended by a signal has no exit code; -1 keeps that from looking like success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For the shell, which takes everything between single quotes literally. The text itself must not
// contain one.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST_F(DocsHttpTest, DocumentValidatesAndDescribesEveryRoute) {
  fs::path routes = WriteRouteTable();
  std::string url = "http://127.0.0.1:" + std::to_string(harness_->port());
  EXPECT_EQ(RunNode("validate.mjs", "--url " + Quoted(url) + " --routes " + Quoted(routes.string())), 0);
}

TEST_F(DocsHttpTest, ViewerAndMetricsPagesInChromium) {
  const char* bin = std::getenv("NOOKERY_BINARY_DIR");
  fs::path dir = bin ? fs::path(bin) / "tests" / "docs" : fs::temp_directory_path();
  std::string url = "http://127.0.0.1:" + std::to_string(harness_->port());
  // The password goes through the environment, not the command line that ps shows.
  setenv("NOOKERY_METRICS_USER", user_.c_str(), 1);
  setenv("NOOKERY_METRICS_PASSWORD", password_.c_str(), 1);
  // The child inherits the environment as it stands at this call, so both variables have to be set
  // before it.
  int status = RunNode("browser.mjs", "--url " + Quoted(url) + " --out " + Quoted(dir.string()));
  // Removed before the result is checked, so processes started later do not inherit the password.
  unsetenv("NOOKERY_METRICS_PASSWORD");
  EXPECT_EQ(status, 0);
}

// The prefix comes from each request's own header and is never kept: a first visitor's header,
// safe or not, does not decide the page of the next one.
TEST(DocsPrefix, TakenFromEachRequest) {
  ServiceHarness::Options options;
  options.app.docs = docs::NewHandler();
  ServiceHarness harness(std::move(options));
  struct Case {
    std::optional<std::string> header;
    const char* prefix;
  };
  // All cases go to one running service, and the order is part of the test: requests without a
  // header follow ones that carried a prefix, so a remembered value would show in their answers.
  const Case cases[] = {
      {"/inventory/", "/inventory/docs/"}, {std::nullopt, "/docs/"},
      {"/@evil.example:443", "/docs/"},    {"https://evil.example/", "/docs/"},
      {"/other", "/other/docs/"},          {"//evil.example", "/docs/"},
      {std::nullopt, "/docs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(no header)"));
    HeaderList headers;
    // No value means the header is not sent at all, which differs from sending it empty.
    if (c.header) headers.emplace_back("X-Forwarded-Prefix", *c.header);
    HttpReply moved = harness.Get("/docs/", {}, headers);
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.Header("Location").value_or(""), std::string(c.prefix) + "index.html");
    HttpReply script = harness.Get("/docs/viewer.js", {}, headers);
    // The redirect alone is not enough: the script must carry the same prefix, because the viewer
    // fetches the document from the address written there.
    EXPECT_NE(script.body.find("url: \"" + std::string(c.prefix) + "doc.json\""), std::string::npos);
  }
}

}  // namespace
}  // namespace nookery::testing

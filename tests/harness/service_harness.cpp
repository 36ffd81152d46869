/*
 * Runs the whole service inside the test process and talks to it over real loopback sockets. The
 * constructor makes a database and a temp directory, writes a .env file, builds the container from
 * it, then the application, then a server that runs on its own thread; the destructor stops and
 * releases these in reverse. The request helpers all end in SendHttp, which opens one connection
 * per call, reads until the peer closes, parses the bytes and may log the reply. The working
 * directory is changed for the whole process, so harnesses that overlap must be destroyed in
 * reverse order of creation.
 */
#include "tests/harness/service_harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "internal/http/message.hpp"
#include "internal/json/writer.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "internal/services/env/env.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {

namespace {

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nookery-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the same string then
  // holds the name of the directory it made.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// send may take only part of the data, so the loop drops what was taken and offers the rest. An
// error ends it silently: the caller goes on to read whatever answer the server gave before it
// closed.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Splits a whole answer at the first blank line. Without one the default reply comes back, and its
// status 0 tells a test that no complete head arrived.
HttpReply ParseReply(const std::string& raw, bool head) {
  HttpReply reply;
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string_view head_text(raw.data(), head_end);
  size_t line_end = head_text.find("\r\n");
  std::string_view status_line = head_text.substr(0, line_end);
  size_t sp = status_line.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404.
  if (sp != std::string_view::npos) reply.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
  // A head of only a status line has no line end; npos + 2 would wrap round to 1 and read the
  // status line as fields.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head_text.substr(line_end + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The last field has no line end of its own, because head_text stops before the blank line.
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  // The answer to HEAD may announce a length for a body that is not sent, so its body stays empty.
  if (!head) {
    reply.body = raw.substr(head_end + 4);
    if (auto len = reply.Header("Content-Length")) {
      size_t n = std::strtoull(len->c_str(), nullptr, 10);
      // Bytes beyond the announced length are cut, while a shorter body is kept as it came: with a
      // length of 5, eight bytes become five and three stay three.
      if (reply.body.size() > n) reply.body.resize(n);
    }
  }
  return reply;
}

}  // namespace

std::optional<std::string> HttpReply::Header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : headers) {
    if (http::EqualsIgnoreCase(key, name)) found = value;
  }
  return found;
}

// With NOOKERY_RESPONSE_LOG naming a directory, every answer is appended to <dir>/<pid>.jsonl as
// {"method","target","status","type","body"} (the body only when it is JSON), for the check of all
// answers against the OpenAPI document (tests/docs/responses.mjs).
void LogReply(std::string_view method, std::string_view target, const HttpReply& reply) {
  // Read once, at the first reply; changing the variable later in the process has no effect.
  static const char* dir = std::getenv("NOOKERY_RESPONSE_LOG");
  if (dir == nullptr || *dir == '\0' || method == "HEAD" || reply.status == 0) return;
  const std::string type = reply.Header("Content-Type").value_or("");
  json::Writer w(reply.body.size() + target.size() + 96);
  w.BeginObject().Key("method").String(method).Key("target").String(target).Key("status").Int(reply.status);
  w.Key("type").String(type).Key("body");
  if (type.starts_with("application/json")) w.String(reply.body);
  else w.Null();
  w.EndObject();
  static std::mutex mutex;
  // Tests may send from several threads; the lock keeps each line whole and covers the opening of
  // the file below.
  std::lock_guard lock(mutex);
  // Opened at the first reply that is logged and kept open until the process ends.
  static std::ofstream out = [&] {
    std::filesystem::create_directories(dir);
    return std::ofstream(std::filesystem::path(dir) / (std::to_string(::getpid()) + ".jsonl"), std::ios::app);
  }();
  out << w.str() << '\n' << std::flush;
}

HttpReply SendHttp(uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                   const HeaderList& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No connection gives a reply with status 0, and nothing is logged for it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string request;
  // "Connection: close" is what ends the read loop below: the server closes after its answer, so
  // the end of the stream marks the end of the reply.
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
  for (const auto& [key, value] : headers) request.append(key).append(": ").append(value).append("\r\n");
  // An empty POST, PUT or PATCH still announces "Content-Length: 0"; a GET without a body sends no
  // length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  WriteAll(fd, request);
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  HttpReply reply = ParseReply(raw, method == "HEAD");
  LogReply(method, target, reply);
  return reply;
}

ServiceHarness::ServiceHarness() : ServiceHarness(Options{}) {}

ServiceHarness::ServiceHarness(Options options) {
  PgCluster& cluster = PgCluster::Shared();
  dbname_ = cluster.CreateDatabase(options.with_schema);

  // The service finds "../../web" and its uploads relative to its working directory.
  dir_ = MakeTempDir();
  web_dir_ = dir_ / "web";
  std::filesystem::create_directories(web_dir_ / "files");
  // Two levels deep, so that "../../web" from here is web_dir_.
  std::filesystem::create_directories(dir_ / "cmd" / "app");
  previous_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "cmd" / "app");

  std::map<std::string, std::string> settings = {
      {"APP_PORT", ""},
      {"DB_HOST", cluster.host()},
      {"DB_PORT", std::to_string(cluster.port())},
      {"DB_NAME", dbname_},
      {"DB_USER", cluster.user()},
      {"DB_PASSWORD", cluster.password()},
      {"JWT_SECRET_KEY", "test-key-" + dbname_},
      {"JWT_LIFETIME", "3600"},
  };
  // Applied last, so a caller's value replaces the default of the same name, DB_* included, and
  // the other defaults stay.
  for (auto& [key, value] : options.settings) settings[key] = value;
  {
    // The inner block closes the stream, so the file is complete on disk before Load reads it.
    std::ofstream env(dir_ / ".env");
    for (auto& [key, value] : settings) env << key << "='" << value << "'\n";
  }
  // This lookup finds nothing for any name, so variables of the process running the tests cannot
  // reach the settings through it.
  auto env = services::env::Load((dir_ / ".env").string(), [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  });
  if (!env) throw std::runtime_error("settings: " + env.error().message());
  auto container = service_provider::Build(*env);
  if (!container) throw std::runtime_error("container: " + container.error().message());
  container_ = *container;

  app::Options app_options = std::move(options.app);
  // Set after the caller's options are taken over, so the temp web directory wins over a root
  // given there.
  app_options.static_files.root = web_dir_.string();
  app_ = app::Init(container_, std::move(app_options));
  http::ServerOptions server_options;
  server_options.io_threads = 2;
  server_options.worker_threads = 4;
  auto server = http::Listen("", *app_, server_options);
  if (!server) throw std::runtime_error(server.error().message());
  server_ = std::move(*server);
  // Started last, once server_ is set, because the thread uses it at once. Listen has already
  // bound the port, so port() is valid when the constructor returns.
  runner_ = std::thread([this] { server_->Run(); });
}

ServiceHarness::~ServiceHarness() {
  // Stop makes Run return, which the join needs. The server goes before the application it was
  // given by reference, and the container goes last.
  server_->Stop();
  if (runner_.joinable()) runner_.join();
  server_.reset();
  app_.reset();
  container_.reset();
  std::error_code ignored;
  // The process leaves the directory before it is removed. The error_code forms keep a failure
  // here from throwing out of the destructor.
  std::filesystem::current_path(previous_cwd_, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

std::string ServiceHarness::Psql(const std::string& sql) const { return PgCluster::Shared().Psql(dbname_, sql); }

HttpReply ServiceHarness::Request(std::string_view method, std::string_view target, std::string_view body,
                                  const HeaderList& headers) const {
  return SendHttp(port(), method, target, body, headers);
}

HttpReply ServiceHarness::Json(std::string_view method, std::string_view target, std::string_view json,
                               std::string_view token, const HeaderList& headers) const {
  // The caller's headers are sent first and the added ones after them; an empty token adds no
  // Authorization field.
  HeaderList all = headers;
  all.emplace_back("Content-Type", "application/json");
  if (!token.empty()) all.emplace_back("Authorization", "Bearer " + std::string(token));
  return SendHttp(port(), method, target, json, all);
}

HttpReply ServiceHarness::Get(std::string_view target, std::string_view token, const HeaderList& headers) const {
  HeaderList all = headers;
  if (!token.empty()) all.emplace_back("Authorization", "Bearer " + std::string(token));
  return SendHttp(port(), "GET", target, {}, all);
}

// Goes through the container rather than over HTTP. A failure at any step throws with the
// service's own message, so a test never runs on with an empty token.
std::string ServiceHarness::CreateUser(const std::string& name, const std::string& password) const {
  auto hash = container_->GetAuthService().GeneratePasswordHash(password);
  if (!hash) throw std::runtime_error(hash.error().message());
  auto id = container_->GetUserRepository().Add(name, *hash);
  if (!id) throw std::runtime_error(id.error().message());
  // As a login would make it: tied to the user's id.
  models::User user;
  user.id = *id;
  user.username = name;
  auto token = container_->GetAuthService().GenerateToken(user);
  if (!token) throw std::runtime_error(token.error().message());
  return *token;
}

// The user's id is left at its default, and no row is written or looked up here, so this also
// serves for names without a row.
std::string ServiceHarness::TokenFor(const std::string& name) const {
  models::User user;
  user.username = name;
  auto token = container_->GetAuthService().GenerateToken(user);
  if (!token) throw std::runtime_error(token.error().message());
  return *token;
}

}  // namespace nookery::testing

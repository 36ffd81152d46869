/*
 * Gives each test its own running service and the means to reach it from two sides. SetUp builds
 * in a fixed order: database, settings, the Configure hook, container, application, listener, and
 * last the thread that runs the server. Post, Put and Get go through Call and Send over HTTP,
 * while AddUser works on the container and Sql on the database directly, so a test can prepare or
 * break state without the routes. TearDown stops the server and then joins its thread.
 */
#pragma once
// The whole service over HTTP for end-to-end tests: a fresh database with the schema in the
// shared throwaway cluster, the real container built from settings made here, the real
// application behind the real transport on a free loopback port, and a small HTTP client.

#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/server.hpp"
#include "internal/json/writer.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "internal/services/env/env.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::api::testing {

// The shared end-to-end client: one request per connection, the whole answer read.
using nookery::testing::HttpReply;

inline HttpReply Send(uint16_t port, std::string_view method, std::string_view target, std::string_view body = "",
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  return nookery::testing::SendHttp(port, method, target, body, headers);
}

// Two hex digits a byte, high half first: 0x3f becomes "3f", so the default 12 bytes give 24
// characters.
inline std::string RandomText(size_t bytes = 12) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

inline std::string Bearer(std::string_view token) { return "Bearer " + std::string(token); }

class ApiTest : public ::testing::Test {
 protected:
  // Settings a test may change before the service starts.
  virtual void Configure(services::env::EnvSettings& settings) { (void)settings; }

  void SetUp() override {
    auto& cluster = nookery::testing::PgCluster::Shared();
    dbname_ = cluster.CreateDatabase();
    auto settings = std::make_shared<services::env::EnvSettings>();
    settings->db_host = cluster.host();
    settings->db_port = std::to_string(cluster.port());
    settings->db_name = dbname_;
    settings->db_user = cluster.user();
    settings->db_password = cluster.password();
    settings->db_max_open_conns = 16;
    settings->db_max_idle_conns = 16;
    settings->jwt_secret_key = RandomText(24);
    settings->jwt_life_time = 3600;
    // Runs after the defaults, so an override can replace those set above, and before Build, so
    // the container is made from the result. server_options_ is read later still, at Listen, and
    // can be changed in the same hook.
    Configure(*settings);
    settings_ = settings;

    auto container = service_provider::Build(settings_);
    ASSERT_TRUE(container) << container.error().message();
    container_ = *container;
    app::Options options;
    // A random name that is not created here, so no web files left by another run are picked up.
    options.static_files.root = ::testing::TempDir() + "/nookery-no-web-" + RandomText(4);
    app_ = app::Init(container_, std::move(options));
    auto listening = http::Listen("", *app_, server_options_);
    ASSERT_TRUE(listening) << listening.error().message();
    server_ = std::move(*listening);
    // Run keeps its thread until the server is stopped, so it gets one of its own and the test
    // body goes on beside it.
    runner_ = std::thread([this] { server_->Run(); });
  }

  void TearDown() override {
    // After a failed ASSERT in SetUp, GoogleTest skips the test body but still calls TearDown, so
    // both members may be unset here. Stop must come before join, which waits for Run to return.
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
  }

  uint16_t port() const { return server_->port(); }
  const std::string& key() const { return settings_->jwt_secret_key; }
  const interfaces::ServiceProvider& container() const { return *container_; }

  HttpReply Post(std::string_view target, std::string_view json, std::string token = "") {
    return Call("POST", target, json, std::move(token));
  }
  HttpReply Put(std::string_view target, std::string_view json, std::string token = "") {
    return Call("PUT", target, json, std::move(token));
  }
  HttpReply Get(std::string_view target, std::string token = "") { return Call("GET", target, "", std::move(token)); }

  HttpReply Call(std::string_view method, std::string_view target, std::string_view json, std::string token,
                 std::string content_type = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers;
    // The header goes out only with a body; passing an empty content_type sends a body without
    // one.
    if (!content_type.empty() && !json.empty()) headers.emplace_back("Content-Type", content_type);
    if (!token.empty()) headers.emplace_back("Authorization", Bearer(token));
    return Send(port(), method, target, json, std::move(headers));
  }

  // A user written the way the service writes one: the Auth service's hash through the repository.
  int64_t AddUser(const std::string& name, const std::string& password) {
    auto hash = container().GetAuthService().GeneratePasswordHash(password);
    EXPECT_TRUE(hash) << hash.error().message();
    auto id = container().GetUserRepository().Add(name, hash.value_or(""));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // The token of a successful login, or empty.
  std::string Login(const std::string& name, const std::string& password) {
    auto reply = Post("/api/v1/auth/login", LoginBody(name, password));
    if (reply.status != 200) return "";
    const std::string prefix = "{\"token\":\"";
    if (!reply.body.starts_with(prefix)) return "";
    // The 2 is the closing quote and brace, so the body must end right after them: {"token":"abc"}
    // has 15 characters, less 10 for the prefix and 2 for the end leaves the 3 of abc.
    return reply.body.substr(prefix.size(), reply.body.size() - prefix.size() - 2);
  }

  // json::Quote supplies the quotation marks and the escaping, so names and passwords may
  // themselves hold quotes.
  static std::string LoginBody(std::string_view name, std::string_view password) {
    return "{\"username\":" + json::Quote(name) + ",\"password\":" + json::Quote(password) + "}";
  }

  // Trimmed psql output, for checks on the table itself.
  std::string Sql(const std::string& sql) const {
    std::string out = nookery::testing::PgCluster::Shared().Psql(dbname_, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  http::ServerOptions server_options_;
  std::string dbname_;
  std::shared_ptr<services::env::EnvSettings> settings_;
  std::shared_ptr<const interfaces::ServiceProvider> container_;
  // Members are destroyed in reverse order, so server_ goes before app_, which Listen was given by
  // reference.
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<http::Server> server_;
  std::thread runner_;
};

}  // namespace nookery::api::testing

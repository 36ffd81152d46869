#pragma once
// The whole service for end-to-end tests: a fresh database in the shared throwaway cluster, the
// real container, application and transport on a free port, a temp web directory, and a small
// HTTP client. Tests check the answers, the tables (Psql) and the disk (web_dir()).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/server.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"

namespace nookery::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Value of the last header of this name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends one request on a fresh connection to 127.0.0.1:port and reads the whole answer.
HttpReply SendHttp(uint16_t port, std::string_view method, std::string_view target, std::string_view body = {},
                   const HeaderList& headers = {});

class ServiceHarness {
 public:
  struct Options {
    // Settings written into the .env the service reads; DB_* of the test cluster are filled in.
    std::map<std::string, std::string> settings;
    bool with_schema = true;
    // Extra application options (docs/metrics handlers, routes for tests).
    app::Options app;
  };

  ServiceHarness();
  explicit ServiceHarness(Options options);
  ~ServiceHarness();
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  uint16_t port() const { return server_->port(); }
  const std::string& dbname() const { return dbname_; }
  // The web directory the service serves, with its files/ for uploads.
  const std::filesystem::path& web_dir() const { return web_dir_; }
  const interfaces::ServiceProvider& container() const { return *container_; }

  // SQL in the test's database; returns psql's unaligned, tuples-only output.
  std::string Psql(const std::string& sql) const;

  HttpReply Request(std::string_view method, std::string_view target, std::string_view body = {},
                    const HeaderList& headers = {}) const;
  // JSON body with Content-Type application/json and, when given, the bearer token.
  HttpReply Json(std::string_view method, std::string_view target, std::string_view json,
                 std::string_view token = {}, const HeaderList& headers = {}) const;
  HttpReply Get(std::string_view target, std::string_view token = {}, const HeaderList& headers = {}) const;

  // Writes a user row directly (hash by the service's Auth) and returns a token for it, tied to
  // the new row's id as a login's token is.
  std::string CreateUser(const std::string& name, const std::string& password) const;
  // A token tied to the name alone (the first form of token).
  std::string TokenFor(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path web_dir_;
  std::filesystem::path previous_cwd_;
  std::string dbname_;
  std::shared_ptr<const interfaces::ServiceProvider> container_;
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<http::Server> server_;
  std::thread runner_;
};

}  // namespace nookery::testing

#pragma once
// The whole service (container, application, transport) inside the bench's own process, on a
// free loopback port, over a database of the throwaway cluster; stopped when destroyed.

#include <memory>
#include <string>
#include <thread>

#include "internal/app/app.hpp"
#include "internal/http/server.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/services/env/env.hpp"

namespace nookery::testing {
class PgCluster;
}

namespace nookery::bench {

// Settings that reach this database of the cluster, with a fresh token key and an hour's tokens.
std::shared_ptr<services::env::EnvSettings> SettingsFor(const testing::PgCluster& cluster, const std::string& dbname);

class InProcessService {
 public:
  // Null, after saying why on stderr, when the container or the listening socket fails.
  static std::unique_ptr<InProcessService> Start(std::shared_ptr<const services::env::EnvSettings> settings,
                                                 app::Options app_options, const http::ServerOptions& server_options);
  ~InProcessService();

  uint16_t port() const { return server_->port(); }
  const interfaces::ServiceProvider& container() const { return *container_; }
  const http::Server& server() const { return *server_; }

  // A user with this name and password, and a token for it as a login gives (tied to the
  // user's id); empty when either fails.
  std::string AddUserWithToken(const std::string& name, const std::string& password) const;

 private:
  InProcessService() = default;
  std::shared_ptr<const interfaces::ServiceProvider> container_;
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<http::Server> server_;
  std::thread runner_;
};

}  // namespace nookery::bench

/*
 * Assembles the service in layers inside the bench process: settings go into the container, the
 * application is built over the container, the server over the application, and a thread runs the
 * server. Destruction takes the layers down in the opposite order. Users are added directly
 * through the container's services, without an HTTP request.
 */
#include "bench/support/service/service.hpp"

#include <cstdio>

#include "bench/support/support.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::bench {

std::shared_ptr<services::env::EnvSettings> SettingsFor(const testing::PgCluster& cluster, const std::string& dbname) {
  auto settings = std::make_shared<services::env::EnvSettings>();
  settings->db_host = cluster.host();
  settings->db_port = std::to_string(cluster.port());
  settings->db_name = dbname;
  settings->db_user = cluster.user();
  settings->db_password = cluster.password();
  // 64 hex digits, drawn anew on each call.
  settings->jwt_secret_key = RandomHex(32);
  settings->jwt_life_time = 3600;
  return settings;
}

std::unique_ptr<InProcessService> InProcessService::Start(std::shared_ptr<const services::env::EnvSettings> settings,
                                                          app::Options app_options,
                                                          const http::ServerOptions& server_options) {
  auto container = service_provider::Build(std::move(settings));
  if (!container) {
    std::fprintf(stderr, "container: %s\n", container.error().message().c_str());
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<InProcessService> s(new InProcessService());
  s->container_ = *container;
  s->app_ = app::Init(s->container_, std::move(app_options));
  auto server = http::Listen("127.0.0.1", "", *s->app_, server_options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    // The destructor runs here without a server or a started thread, which is why it tests for
    // both.
    return nullptr;
  }
  s->server_ = std::move(*server);
  // The thread holds the bare pointer, so server_ must outlive it.
  s->runner_ = std::thread([raw = s->server_.get()] { raw->Run(); });
  return s;
}

InProcessService::~InProcessService() {
  // Stop comes first so that Run can return; the join would otherwise wait on a running server.
  // Only then may the server go, and after it the application it refers to.
  if (server_) server_->Stop();
  if (runner_.joinable()) runner_.join();
  server_.reset();
  app_.reset();
  container_.reset();
}

std::string InProcessService::AddUserWithToken(const std::string& name, const std::string& password) const {
  auto hash = container_->GetAuthService().GeneratePasswordHash(password);
  if (!hash) return {};
  auto id = container_->GetUserRepository().Add(name, *hash);
  if (!id) return {};
  models::User user;
  user.id = *id;
  user.username = name;
  auto token = container_->GetAuthService().GenerateToken(user);
  return token ? *token : std::string();
}

}  // namespace nookery::bench

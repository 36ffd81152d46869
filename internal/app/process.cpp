#include "internal/app/process.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "docs/docs.hpp"
#include "docs/openapi.hpp"
#include "internal/accesslog/access_log.hpp"
#include "internal/app/app.hpp"
#include "internal/app/route_table.hpp"
#include "internal/core/ip_networks.hpp"
#include "internal/core/log.hpp"
#include "internal/health/draining.hpp"
#include "internal/health/health.hpp"
#include "internal/http/server.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/metrics/requests.hpp"
#include "internal/repositories/file_repository.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/files/files.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "internal/services/migrations/migrations.hpp"
#include "internal/services/reminders/digest.hpp"

namespace nookery::app {

namespace {

[[noreturn]] void Fatal(const std::string& message) {
  LogLine(message);
  std::exit(1);
}

// How long SIGTERM or SIGINT lets the requests in flight finish before the process ends anyway.
constexpr std::chrono::seconds kDrainGrace{10};

// SIGTERM and SIGINT (systemctl stop and restart, Ctrl-C) drain the server, then end its Run:
// /healthz answers 503 from the signal on, nothing new is accepted, and what is being read or
// answered is finished. A thread of its own waits for the signal, as the drain blocks.
class StopOnTerminate {
 public:
  StopOnTerminate(http::Server& server, std::atomic<bool>& draining) : signals_(loop_, SIGTERM, SIGINT) {
    signals_.async_wait([this, &server, &draining](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      draining.store(true, std::memory_order_relaxed);
      LogLine(fmt::format("{}: finishing the requests in flight (at most {} s), then stopping",
                          signal == SIGINT ? "SIGINT" : "SIGTERM", kDrainGrace.count()));
      if (!server.Drain(kDrainGrace)) LogLine("requests still in flight after the grace period are cut");
      server.Stop();
    });
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~StopOnTerminate() {
    loop_.stop();
    thread_.join();
  }
  StopOnTerminate(const StopOnTerminate&) = delete;
  StopOnTerminate& operator=(const StopOnTerminate&) = delete;

 private:
  boost::asio::io_context loop_;
  boost::asio::signal_set signals_;
  std::thread thread_;
};

}  // namespace

int Run(const services::env::CommandLine& command_line) {
  auto container = service_provider::Init(command_line);
  if (!container) Fatal(container.error().message());
  // The schema is brought up to this build's version before anything serves, silently as the
  // rest of a good start; a database newer than this build stops it here.
  const std::string conninfo = db::BuildConnectionString((*container)->GetEnvService());
  if (auto migrated = services::migrations::Apply(conninfo); !migrated) {
    Fatal("schema migration: " + migrated.error().message());
  }

  // The reminder digest runs beside the server; a setting it cannot use stops only the digest.
  std::unique_ptr<services::reminders::DigestSender> digest;
  const auto& env = (*container)->GetEnvService();
  const auto* mailer = dynamic_cast<const services::mailer::Mailer*>(&(*container)->GetMailerService());
  if (auto settings = services::reminders::SettingsFrom(env); !settings) {
    LogLine(settings.error().message() + "; no reminder digest is sent");
  } else if (*settings) {
    if (mailer == nullptr || !mailer->IsEnabled()) {
      LogLine("REMINDERS_EMAIL is set but the SMTP settings are not: the reminder digest goes nowhere");
    }
    digest = std::make_unique<services::reminders::DigestSender>(
        std::move(**settings), (*container)->GetThingDetailsRepository(),
        (*container)->GetReminderDeliveryRepository(), (*container)->GetMailerService(),
        services::reminders::SystemNow);
    digest->Start();
  }

  Options options;
  options.static_files.root = repositories::WebDirectory(env);
  auto openapi = docs::OpenApiFor(RouteTable());
  if (!openapi) LogLine("the OpenAPI document cannot be built: " + openapi.error().message());
  options.docs = docs::NewHandler({.ui_dir = {}, .openapi = openapi.value_or("")});

  // The transport exists only after the application; the metrics read it through this.
  auto listening = std::make_shared<std::atomic<http::Server*>>(nullptr);
  auto requests = std::make_shared<metrics::RequestStats>();
  metrics::Options metric_sources;
  metric_sources.requests = requests;
  metric_sources.open_connections = [listening]() -> int64_t {
    auto* s = listening->load();
    return s ? s->open_connections() : 0;
  };
  metric_sources.pool = [container = *container] {
    metrics::PoolFigures figures;
    if (auto stats = service_provider::GetPoolStats(*container)) {
      figures = {stats->open, stats->idle, stats->in_use, stats->max_open, stats->waits,
                 static_cast<double>(stats->wait_nanoseconds) / 1e9};
    }
    return figures;
  };
  if (mailer != nullptr) {
    // The container keeps the mailer alive as long as the metrics ask it.
    metric_sources.mail = [container = *container, mailer] {
      const services::mailer::MailCounts counts = mailer->Counts();
      return metrics::MailFigures{.alert = {counts.alert.sent, counts.alert.failed},
                                  .digest = {counts.digest.sent, counts.digest.failed}};
    };
  }
  options.metrics = metrics::New(env, std::move(metric_sources));
  auto draining = std::make_shared<std::atomic<bool>>(false);
  options.health = health::UnlessDraining(
      health::NewHandler(std::make_shared<db::HealthProbe>(db::BuildConnectionString(env))), draining);
  options.observers.push_back(requests);
  // A hang-up reopens the access log (after rotation) instead of ending the process.
  accesslog::InstallReopenOnHangup();
  if (!env.GetAccessLog().empty()) {
    auto access_log = accesslog::AccessLog::Open(
        env.GetAccessLog(), IpNetworks::Parse(env.GetTrustedProxies()).value_or(IpNetworks()));
    if (!access_log) Fatal(access_log.error().message());
    options.observers.push_back(*access_log);
  }

  auto app = Init(*container, std::move(options));
  auto server = http::Listen(env.GetAppHost(), env.GetAppPort(), *app);
  if (!server) Fatal(server.error().message());
  // Finishes what an earlier run left unfinished (removals recorded but not done, files of uploads
  // that never got their rows, temporary files), now and then at intervals. Started once nothing
  // can end the start any more.
  const auto& container_ref = **container;
  services::files::Sweeper sweeper(container_ref.GetFileRepository(), container_ref.GetFileJournalRepository(),
                                   container_ref.GetUnitOfWork(), repositories::WebDirectory(env) + "/files");
  listening->store(server->get());
  StopOnTerminate stopping(**server, *draining);
  (*server)->Run();
  return 0;
}

}  // namespace nookery::app

// The nookery process: settings, container, HTTP application, then serve until killed.
// Any failure on the way writes one log line and ends the process with status 1.

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "docs/docs.hpp"
#include "internal/accesslog/access_log.hpp"
#include "internal/core/log.hpp"
#include "internal/health/health.hpp"
#include "internal/http/server.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/metrics/requests.hpp"
#include "internal/repositories/file_repository.hpp"
#include "internal/server/server.hpp"
#include "internal/services/files/files.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/env/command_line.hpp"
#include "internal/services/migrations/migrations.hpp"
#include "internal/services/reminders/digest.hpp"

namespace {

// Every local time of the process is UTC, whatever zone the host is set to; done during static
// initialisation so that nothing earlier can read another zone.
const bool kProcessZoneIsUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

[[noreturn]] void Fatal(const std::string& message) {
  nookery::LogLine(message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  (void)kProcessZoneIsUtc;
  auto command_line = nookery::services::env::ParseCommandLine(argc, argv);
  if (!command_line) {
    std::fputs(command_line.error().output.c_str(), stderr);
    return command_line.error().status;
  }

  auto container = nookery::service_provider::Init(*command_line);
  if (!container) Fatal(container.error().message());
  // The schema is brought up to this build's version before anything serves, silently as the
  // rest of a good start; a database newer than this build stops it here.
  const std::string conninfo = nookery::db::BuildConnectionString((*container)->GetEnvService());
  if (auto migrated = nookery::services::migrations::Apply(conninfo); !migrated) {
    Fatal("schema migration: " + migrated.error().message());
  }

  // The reminder digest runs beside the server; a setting it cannot use stops only the digest.
  std::unique_ptr<nookery::services::reminders::DigestSender> digest;
  const auto& env = (*container)->GetEnvService();
  if (auto settings = nookery::services::reminders::SettingsFrom(env); !settings) {
    nookery::LogLine(settings.error().message() + "; no reminder digest is sent");
  } else if (*settings) {
    if (env.GetSMTPHost().empty() || env.GetSMTPUser().empty()) {
      nookery::LogLine("REMINDERS_EMAIL is set but the SMTP settings are not: the reminder digest goes nowhere");
    }
    digest = std::make_unique<nookery::services::reminders::DigestSender>(
        std::move(**settings), (*container)->GetThingDetailsRepository(),
        (*container)->GetReminderDeliveryRepository(), (*container)->GetMailerService(),
        nookery::services::reminders::SystemNow);
    digest->Start();
  }

  nookery::server::Options options;
  options.docs = nookery::docs::NewHandler();

  // The transport exists only after the application; the metrics read it through this.
  auto listening = std::make_shared<std::atomic<nookery::http::Server*>>(nullptr);
  auto requests = std::make_shared<nookery::metrics::RequestStats>();
  nookery::metrics::Options metric_sources;
  metric_sources.requests = requests;
  metric_sources.open_connections = [listening]() -> int64_t {
    auto* s = listening->load();
    return s ? s->open_connections() : 0;
  };
  metric_sources.pool = [container = *container] {
    nookery::metrics::PoolFigures figures;
    if (auto stats = nookery::service_provider::GetPoolStats(*container)) {
      figures = {stats->open, stats->idle, stats->in_use, stats->max_open, stats->waits,
                 static_cast<double>(stats->wait_nanoseconds) / 1e9};
    }
    return figures;
  };
  options.metrics = nookery::metrics::New(env, std::move(metric_sources));
  options.health = nookery::health::NewHandler(
      std::make_shared<nookery::db::HealthProbe>(nookery::db::BuildConnectionString(env)));
  options.observers.push_back(requests);
  // A hang-up reopens the access log (after rotation) instead of ending the process.
  nookery::accesslog::InstallReopenOnHangup();
  if (!env.GetAccessLog().empty()) {
    auto access_log = nookery::accesslog::AccessLog::Open(env.GetAccessLog());
    if (!access_log) Fatal(access_log.error().message());
    options.observers.push_back(*access_log);
  }

  auto app = nookery::server::Init(*container, std::move(options));
  auto server = nookery::http::Listen(env.GetAppHost(), env.GetAppPort(), *app);
  if (!server) Fatal(server.error().message());
  // Finishes what an earlier run left unfinished (removals recorded but not done, files of uploads
  // that never got their rows, temporary files), now and then at intervals. Started once nothing
  // can end the start any more.
  const auto& container_ref = **container;
  nookery::services::files::Sweeper sweeper(container_ref.GetFileRepository(), container_ref.GetFileJournalRepository(),
                                            std::string(nookery::repositories::kWebDirectory) + "/files");
  listening->store(server->get());
  (*server)->Run();
  return 0;
}

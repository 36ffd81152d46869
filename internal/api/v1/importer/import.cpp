#include "internal/api/v1/importer/importer.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/api/v1/common/kit.hpp"
#include "internal/core/query_component.hpp"
#include "internal/services/importer/importer.hpp"

namespace nookery::api::v1::importer {

namespace {

namespace imp = services::importer;

bool MediaTypeIs(std::string_view content_type, std::string_view type) {
  std::string_view main = content_type.substr(0, content_type.find(';'));
  while (!main.empty() && main.back() == ' ') main.remove_suffix(1);
  while (!main.empty() && main.front() == ' ') main.remove_prefix(1);
  return http::EqualsIgnoreCase(main, type);
}

// Browsers label a .csv file in several ways, depending on the system's own file types.
bool IsCsvType(std::string_view content_type) {
  return MediaTypeIs(content_type, "text/csv") || MediaTypeIs(content_type, "application/csv") ||
         MediaTypeIs(content_type, "text/plain") || MediaTypeIs(content_type, "application/vnd.ms-excel");
}

// The zone of CSV reminder dates that carry no offset: the caller's Timezone header when it names
// a known zone (the web app sends the browser's), else UTC.
std::string CsvZone(const http::Context& ctx) {
  const auto& name = ctx.zone_name();
  if (name && !name->empty() && *name != "Local" && ctx.zone() != nullptr) return *name;
  return "UTC";
}

}  // namespace

Result<bool> IsDryRun(std::string_view query) {
  std::optional<bool> dry_run;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = field.find('=');
    if (DecodeQueryComponent(field.substr(0, eq)) != "dry_run") continue;
    const auto value = DecodeQueryComponent(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
    std::optional<bool> this_one;
    if (value == "1" || value == "true") this_one = true;
    if (value == "0" || value == "false") this_one = false;
    if (!this_one) {
      return std::unexpected(HttpError(400, "dry_run must be 1 or true for a dry run, or 0 or false (or left out) "
                                            "for an import that is kept"));
    }
    if (dry_run && *dry_run != *this_one) {
      return std::unexpected(HttpError(400, "dry_run is given twice with different values"));
    }
    dry_run = this_one;
  }
  return dry_run.value_or(false);
}

namespace {

// The file's format from the body's Content-Type, and a body at all.
Result<imp::Kind> KindOf(const http::Request& request) {
  std::string_view content_type = request.headers.Get("Content-Type").value_or("");
  if (MediaTypeIs(content_type, "application/json")) return imp::Kind::kJson;
  if (!IsCsvType(content_type)) {
    return std::unexpected(
        HttpError(400, "send the file as the body with Content-Type text/csv or application/json"));
  }
  return imp::Kind::kCsv;
}

// Everything in one transaction; a dry run's goes away uncommitted, and with it what it wrote.
Result<imp::Report> ImportInOneTransaction(const interfaces::UnitOfWork& work, std::string_view text, imp::Kind kind,
                                           std::string_view zone, bool dry_run) {
  auto tx = work.Begin();
  if (!tx) return std::unexpected(common::Failed(tx.error()));
  auto report = imp::Import(*tx, text, kind, zone, {.dry_run = dry_run});
  if (!report) return std::unexpected(common::Reply(report.error()));
  if (!dry_run) {
    if (auto error = tx->Commit()) return std::unexpected(common::Failed(*error));
  }
  return report;
}

// Imports running at once in this process. Each runs on the one worker that took its request;
// past the limit an import is turned away at once, so imports never hold more than that many
// workers, whatever their files.
class ImportSlots {
 public:
  // A held slot, given back when it goes; nothing when all are taken.
  class Held {
   public:
    explicit Held(std::atomic<int>& running) : running_(&running) {}
    Held(Held&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (running_ != nullptr) running_->fetch_sub(1);
    }

   private:
    std::atomic<int>* running_;
  };

  std::optional<Held> TryTake() {
    int now = running_.load();
    do {
      if (now >= kMaxImportsAtOnce) return std::nullopt;
    } while (!running_.compare_exchange_weak(now, now + 1));
    return std::optional<Held>(std::in_place, running_);
  }

 private:
  std::atomic<int> running_{0};
};

}  // namespace

http::Handler ImportHandler(const interfaces::UnitOfWork& work) {
  return [&work, slots = std::make_shared<ImportSlots>()](http::Context& ctx) -> MaybeError {
    const http::Request& request = ctx.request();
    auto dry_run = IsDryRun(request.query);
    if (!dry_run) return dry_run.error();
    auto kind = KindOf(request);
    if (!kind) return kind.error();
    if (request.body.empty()) return HttpError(400, "the file is empty");
    auto slot = slots->TryTake();
    if (!slot) {
      ctx.response().headers.Set("Retry-After", std::to_string(kImportRetryAfterSeconds));
      static_assert(kMaxImportsAtOnce == 2, "the sentence names the limit");
      return HttpError(429, "two imports are running already; send the file again in a few seconds");
    }
    auto report = ImportInOneTransaction(work, request.body, *kind, CsvZone(ctx), *dry_run);
    if (!report) return report.error();
    ctx.Json(200, imp::ToJson(std::move(*report)));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::importer

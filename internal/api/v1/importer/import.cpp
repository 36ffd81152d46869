#include "internal/api/v1/importer/importer.hpp"

#include <string>

#include "internal/api/v1/common/kit.hpp"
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

bool IsDryRun(std::string_view query) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    if (field == "dry_run=1" || field == "dry_run=true" || field == "dry_run") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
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
Result<imp::Report> ApplyInOneTransaction(const interfaces::UnitOfWork& work, const imp::Parsed& parsed,
                                          bool dry_run) {
  auto tx = work.Begin();
  if (!tx) return std::unexpected(common::Failed(tx.error()));
  auto report = imp::Apply(*tx, parsed);
  if (!report) return std::unexpected(common::Failed(report.error()));
  report->dry_run = dry_run;
  if (!dry_run) {
    if (auto error = tx->Commit()) return std::unexpected(common::Failed(*error));
  }
  return report;
}

}  // namespace

http::Handler ImportHandler(const interfaces::UnitOfWork& work) {
  return [&work](http::Context& ctx) -> MaybeError {
    const http::Request& request = ctx.request();
    auto kind = KindOf(request);
    if (!kind) return kind.error();
    if (request.body.empty()) return HttpError(400, "the file is empty");
    auto parsed = imp::Parse(request.body, *kind, CsvZone(ctx));
    if (!parsed) return parsed.error();
    auto report = ApplyInOneTransaction(work, *parsed, IsDryRun(request.query));
    if (!report) return report.error();
    return common::Ok(ctx, *report);
  };
}

}  // namespace nookery::api::v1::importer

// nookery-admin import FILE [--dry-run] [--time-zone ZONE]: what POST /api/v1/import does, from a
// file on this machine and without the body limit of the API.

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "cmd/admin/commands.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/importer/importer.hpp"

namespace nookery::admin {

namespace imp = services::importer;

int Import(const Context& context, const Args& args) {
  std::string file;
  std::string zone = "UTC";
  bool dry_run = false;
  bool as_json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dry-run" || args[i] == "-dry-run") {
      dry_run = true;
    } else if (args[i] == "--json" || args[i] == "-json") {
      as_json = true;
    } else if ((args[i] == "--time-zone" || args[i] == "-time-zone") && i + 1 < args.size()) {
      zone = args[++i];
    } else if (file.empty() && !args[i].starts_with("-")) {
      file = args[i];
    } else {
      return UsageOf("import");
    }
  }
  if (file.empty()) return UsageOf("import");

  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  if (text.empty()) return Fail(file + ": the file is empty");

  db::PoolSettings settings;
  settings.conninfo = context.Conninfo();
  settings.max_open = 1;
  auto pool = db::OpenPool(settings);
  if (!pool) return Fail(pool.error().message());
  auto tx = (*pool)->Begin(db::IsolationLevel::ReadCommitted);
  if (!tx) return Fail(tx.error().message());
  // The report lists every thing only where it is printed; a file of millions of lines then
  // costs no more than a batch of them and the household's places and tags.
  // The lines refused and taken in part, as they are printed below.
  std::string refused_lines, not_taken_lines;
  using Tell = std::function<void(const imp::Refusal&)>;
  auto print_into = [as_json](std::string& out) -> Tell {
    if (as_json) return nullptr;
    return [&out](const imp::Refusal& r) { out += "  line " + std::to_string(r.line) + ": " + r.reason + '\n'; };
  };
  auto report = imp::Import(*tx, text, imp::GuessKind(file, text), zone,
                            {.list_things = as_json,
                             .dry_run = dry_run,
                             .on_refused = print_into(refused_lines),
                             .on_not_taken = print_into(not_taken_lines)});
  if (!report) return Fail(report.error().is_http() ? file + ": " + report.error().message() : report.error().message());
  if (!dry_run) {
    if (auto error = tx->Commit()) return Fail(error->message());
  }

  if (as_json) {
    std::cout << imp::ToJson(std::move(*report)) << '\n';
    return 0;
  }
  std::cout << (dry_run ? "dry run, nothing kept: " : "") << file << " (" << report->format << ", "
            << report->entries << " lines)\n"
            << (dry_run ? "would create " : "created ") << report->places.size() << " places, "
            << report->things_made << " things, " << report->tags.size() << " tags\n";
  for (const auto& p : report->places) std::cout << "  place " << p.path << '\n';
  for (const auto& t : report->tags) std::cout << "  tag " << t.title << '\n';
  if (!report->refused.empty()) std::cout << "refused " << report->refused.count() << " lines:\n" << refused_lines;
  if (!report->not_taken.empty()) {
    std::cout << "taken in part " << report->not_taken.count() << " lines:\n" << not_taken_lines;
  }
  return 0;
}

}  // namespace nookery::admin

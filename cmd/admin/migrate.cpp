// nookery-admin migrate: what the service does at start, on demand, saying what it did.

#include <iostream>

#include "cmd/admin/commands.hpp"
#include "internal/services/migrations/migrations.hpp"

namespace nookery::admin {

int Migrate(const Context& context, const Args& args) {
  if (!args.empty()) return UsageOf("migrate");
  auto outcome = services::migrations::Apply(context.Conninfo());
  if (!outcome) return Fail(outcome.error().message());
  if (outcome->adopted) {
    std::cout << "adopted the nine tables made before schema versions were recorded (their rows stay)\n";
  }
  for (const auto& label : outcome->applied) std::cout << "applied " << label << '\n';
  std::cout << "schema at version " << outcome->after << " (this build knows up to "
            << services::migrations::LatestKnown() << ")\n";
  return 0;
}

}  // namespace nookery::admin

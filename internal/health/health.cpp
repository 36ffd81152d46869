/*
 * Builds the handler that runs the database probe and turns its yes or no into a fixed body.
 */
#include "internal/health/health.hpp"

namespace nookery::health {

http::Handler NewHandler(std::shared_ptr<db::HealthProbe> probe, std::chrono::milliseconds deadline) {
  return [probe = std::move(probe), deadline](http::Context& ctx) -> MaybeError {
    const bool ok = probe->Check(deadline);
    ctx.response().headers.Set("Cache-Control", "no-store");
    if (ok) {
      ctx.Json(200, R"({"status":"ok","database":"ok"})");
    } else {
      ctx.Json(503, R"({"status":"unavailable","database":"unreachable"})");
    }
    // A failed check has already been answered with 503, so it is no error.
    return std::nullopt;
  };
}

}  // namespace nookery::health

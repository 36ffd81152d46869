/*
 * Wraps a health handler with a flag read on each request, skipping the handler once it is set.
 */
#include "internal/health/draining.hpp"

namespace nookery::health {

http::Handler UnlessDraining(http::Handler health, std::shared_ptr<const std::atomic<bool>> draining) {
  return [health = std::move(health), draining = std::move(draining)](http::Context& ctx) -> MaybeError {
    // Relaxed suffices: no other data is read on the strength of the flag.
    if (!draining->load(std::memory_order_relaxed)) return health(ctx);
    ctx.response().headers.Set("Cache-Control", "no-store");
    ctx.Json(503, R"({"status":"draining"})");
    return std::nullopt;
  };
}

}  // namespace nookery::health

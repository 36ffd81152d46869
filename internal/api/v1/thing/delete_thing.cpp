/*
 * Deletes the thing named by the path id. The work is left to the inventory service, and the empty
 * answer goes out only once DeleteThing has returned no error.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::thing {

http::Handler DeleteThingHandler(services::inventory::Inventory inventory) {
  return [inventory](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "thingId");
    if (!id) return id.error();
    if (auto err = inventory.DeleteThing(*id)) return common::Reply(*err);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::thing

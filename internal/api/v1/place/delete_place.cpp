/*
 * Reads the place id and leaves the whole deletion to Inventory::DeletePlace; its error, if there
 * is one, becomes the reply, otherwise an empty object is answered.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::place {

http::Handler DeletePlaceHandler(services::inventory::Inventory inventory) {
  return [inventory](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "placeId");
    if (!id) return id.error();
    if (auto err = inventory.DeletePlace(*id)) return common::Reply(*err);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::place

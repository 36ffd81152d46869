/*
 * Deletes one image by the identifier in the path. Both public handlers share one body and differ
 * in the ImageOwner they pass to the inventory service. A refusal goes through Reply, so an HTTP
 * error keeps its status and anything else becomes a 500.
 */
#include "internal/api/v1/image/image.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::image {

namespace {

using services::inventory::ImageOwner;

http::Handler DeleteImageHandler(services::inventory::Inventory inventory, ImageOwner owner) {
  return [inventory, owner](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "imageId");
    if (!id) return id.error();
    if (auto err = inventory.DeleteImage(owner, *id)) return common::Reply(*err);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace

http::Handler DeletePlaceImageHandler(services::inventory::Inventory inventory) {
  return DeleteImageHandler(inventory, ImageOwner::kPlace);
}

http::Handler DeleteThingImageHandler(services::inventory::Inventory inventory) {
  return DeleteImageHandler(inventory, ImageOwner::kThing);
}

}  // namespace nookery::api::v1::image

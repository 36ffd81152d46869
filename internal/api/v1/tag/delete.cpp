/*
 * Deletes the tag named by the path id through the inventory service, whose error goes to
 * common::Reply instead of being mapped here. The handler keeps its own copy of the Inventory.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::tag {

http::Handler DeleteTagHandler(services::inventory::Inventory inventory) {
  return [inventory](http::Context& ctx) -> MaybeError {
    auto tag_id = common::PathId(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    if (auto err = inventory.DeleteTag(*tag_id)) return common::Reply(*err);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::tag

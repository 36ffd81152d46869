#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::tag {

http::Handler GetTagsHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto all = tags.GetAll();
    if (!all) return common::Failed(all.error());
    return common::Ok(ctx, dto::TagsResponse{mappers::ConvertToTagsResponseDTO(helpers::ApplyLocation(ctx, *all))});
  };
}

http::Handler GetTagHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto tag_id = common::PathId(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto tag = tags.Get(*tag_id);
    if (!tag) return common::NotFound(tag.error());
    return common::Ok(ctx, mappers::ConvertToTagResponseDTO(helpers::ApplyLocation(ctx, *tag)));
  };
}

http::Handler GetThingTagsHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto carried = tags.GetByThingID(*thing_id);
    if (!carried) return common::Failed(carried.error());
    return common::Ok(ctx,
                      dto::TagsResponse{mappers::ConvertToTagsResponseDTO(helpers::ApplyLocation(ctx, *carried))});
  };
}

}  // namespace nookery::api::v1::tag

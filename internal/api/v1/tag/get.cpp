/*
 * Serves the three tag reads: the whole list, one tag by id, and the tags of one thing. Each goes
 * straight to the repository and passes the result through a DTO conversion that takes the
 * request's time zone.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/tag.hpp"

namespace nookery::api::v1::tag {

http::Handler GetTagsHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto all = tags.GetAll();
    if (!all) return common::Failed(all.error());
    return common::Ok(ctx, dto::TagsResponse{dto::ConvertToTagsResponseDTO(*all, ctx.zone())});
  };
}

http::Handler GetTagHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto tag_id = common::PathId(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto tag = tags.Get(*tag_id);
    // Only this single-row read uses NotFound. The two list reads use Failed, because for them
    // having no tags is an empty list and not an error.
    if (!tag) return common::NotFound(tag.error());
    return common::Ok(ctx, dto::ConvertToTagResponseDTO(*tag, ctx.zone()));
  };
}

http::Handler GetThingTagsHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto carried = tags.GetByThingID(*thing_id);
    if (!carried) return common::Failed(carried.error());
    return common::Ok(ctx,
                      dto::TagsResponse{dto::ConvertToTagsResponseDTO(*carried, ctx.zone())});
  };
}

}  // namespace nookery::api::v1::tag

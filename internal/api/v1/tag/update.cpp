#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/tag.hpp"

namespace nookery::api::v1::tag {

http::Handler UpdateTagHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto tag_id = common::PathId(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto body = common::ReadBody<dto::UpdateTagRequest>(ctx);
    if (!body) return body.error();
    if (auto err = tags.Update(models::UpdateTagRequest{.id = *tag_id, .title = body->title, .style = body->style})) {
      return common::Failed(*err);
    }
    // No existence check before the update: an unknown id changes nothing and this read finds no
    // row, answered 404 with the no-rows text.
    auto tag = tags.Get(*tag_id);
    if (!tag) return tag.error().is_no_rows() ? HttpError(404, tag.error().message()) : common::Failed(tag.error());
    return common::Ok(ctx, dto::ConvertToTagResponseDTO(*tag, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::tag

/*
 * Stores a tag from the request body and answers with the row read back by its new id, so the
 * reply shows what the repository holds and not an echo of the request.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/tag.hpp"

namespace nookery::api::v1::tag {

http::Handler AddTagHandler(const interfaces::TagRepository& tags) {
  return [&tags](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddTagRequest>(ctx);
    if (!body) return body.error();
    auto id = tags.Add(models::AddTagRequest{.title = body->title, .style = body->style});
    if (!id) return common::Failed(id.error());
    // The tag is already stored at this point; an error from here on concerns only the read.
    auto tag = tags.Get(*id);
    if (!tag) return common::Failed(tag.error());
    return common::Ok(ctx, dto::ConvertToTagResponseDTO(*tag, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::tag

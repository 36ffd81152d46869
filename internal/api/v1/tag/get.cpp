#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::tag {

http::Handler GetTagsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto tags = container->GetTagRepository().GetAll();
    if (!tags) return HttpError(500, tags.error().message());
    dto::TagsResponse body{mappers::ConvertToTagsResponseDTO(helpers::ApplyLocation(ctx, *tags))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

http::Handler GetTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto tag_id = helpers::ReadPathID(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto tag = container->GetTagRepository().Get(*tag_id);
    if (!tag) {
      if (tag.error().is_no_rows()) return HttpError(404, "");
      return HttpError(500, tag.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToTagResponseDTO(helpers::ApplyLocation(ctx, *tag))));
    return std::nullopt;
  };
}

http::Handler GetThingTagsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto tags = container->GetTagRepository().GetByThingID(*thing_id);
    if (!tags) return HttpError(500, tags.error().message());
    dto::TagsResponse body{mappers::ConvertToTagsResponseDTO(helpers::ApplyLocation(ctx, *tags))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::tag

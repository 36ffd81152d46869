#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/dto/tag_notification.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::tag {

http::Handler UpdateTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto tag_id = helpers::ReadPathID(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto body = json::ParseBody<dto::UpdateTagRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    const interfaces::TagRepository& tags = container->GetTagRepository();
    if (auto err = tags.Update(models::UpdateTagRequest{.ID = *tag_id, .Title = body->Title, .Style = body->Style})) {
      return HttpError(500, err->message());
    }
    // No existence check before the update: an unknown id changes nothing and this read reports
    // the missing row as a failure.
    auto tag = tags.Get(*tag_id);
    if (!tag) return HttpError(500, tag.error().message());
    ctx.Json(200, dto::ToJson(mappers::ConvertToTagResponseDTO(helpers::ApplyLocation(ctx, *tag))));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::tag

#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/dto/tag_notification.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::tag {

http::Handler AddTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::AddTagRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    const interfaces::TagRepository& tags = container->GetTagRepository();
    auto id = tags.Add(models::AddTagRequest{.Title = body->Title, .Style = body->Style});
    if (!id) return HttpError(500, id.error().message());
    auto tag = tags.Get(*id);
    if (!tag) return HttpError(500, tag.error().message());
    ctx.Json(200, dto::ToJson(mappers::ConvertToTagResponseDTO(helpers::ApplyLocation(ctx, *tag))));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::tag

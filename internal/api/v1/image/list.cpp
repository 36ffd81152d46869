#include <algorithm>

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/helpers/path_id.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::image {

namespace {

MaybeError Answer(http::Context& ctx, std::vector<models::Image>& images) {
  helpers::ApplyLocation(ctx, images);
  ctx.Json(200, dto::ToJson(dto::ImagesResponse{mappers::ConvertToImagesResponseDTO(images)}));
  return std::nullopt;
}

}  // namespace

http::Handler GetThingImagesHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto images = container->GetThingImageRepository().GetByThingID(*thing_id);
    if (!images) return HttpError(500, images.error().message());
    return Answer(ctx, *images);
  };
}

http::Handler GetPlaceImagesHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto place_id = helpers::ReadPathID(ctx, "placeId");
    if (!place_id) return place_id.error();
    auto images = container->GetPlaceImageRepository().GetByPlaceID(*place_id);
    if (!images) return HttpError(500, images.error().message());
    auto thing_images = container->GetThingImageRepository().GetByPlaceID(*place_id);
    if (!thing_images) return HttpError(500, thing_images.error().message());

    images->insert(images->end(), std::make_move_iterator(thing_images->begin()),
                   std::make_move_iterator(thing_images->end()));
    // Stable, so equal instants keep place images ahead of thing images.
    std::stable_sort(images->begin(), images->end(), [](const models::Image& a, const models::Image& b) {
      return a.CreatedAt.utc() > b.CreatedAt.utc();
    });
    return Answer(ctx, *images);
  };
}

}  // namespace nookery::api::v1::image

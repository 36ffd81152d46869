/*
 * Answers the image listings of a thing and of a place. A thing's images go out in the order its
 * repository returns them, while a place's are joined from two repositories and sorted here. Both
 * finish in Answer, which converts the records using the caller's zone.
 */
#include <algorithm>

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/image.hpp"

namespace nookery::api::v1::image {

namespace {

MaybeError Answer(http::Context& ctx, std::vector<models::Image>& images) {
  return common::Ok(ctx, dto::ImagesResponse{dto::ConvertToImagesResponseDTO(images, ctx.zone())});
}

}  // namespace

http::Handler GetThingImagesHandler(const interfaces::ThingImageRepository& thing_images) {
  return [&thing_images](http::Context& ctx) -> MaybeError {
    auto thing_id = common::PathId(ctx, "thingId");
    if (!thing_id) return thing_id.error();
    auto images = thing_images.GetByThingID(*thing_id);
    if (!images) return common::Failed(images.error());
    return Answer(ctx, *images);
  };
}

http::Handler GetPlaceImagesHandler(const interfaces::PlaceImageRepository& place_images,
                                    const interfaces::ThingImageRepository& thing_images) {
  return [&place_images, &thing_images](http::Context& ctx) -> MaybeError {
    auto place_id = common::PathId(ctx, "placeId");
    if (!place_id) return place_id.error();
    auto images = place_images.GetByPlaceID(*place_id);
    if (!images) return common::Failed(images.error());
    // A failure of either read fails the whole request, so a partial list is not sent.
    auto of_things = thing_images.GetByPlaceID(*place_id);
    if (!of_things) return common::Failed(of_things.error());
    // Thing images are appended after the place images, an order the stable sort below depends on
    // for ties.
    images->insert(images->end(), std::make_move_iterator(of_things->begin()),
                   std::make_move_iterator(of_things->end()));
    // Stable, so equal instants keep place images ahead of thing images.
    std::stable_sort(images->begin(), images->end(), [](const models::Image& a, const models::Image& b) {
      // Greater-than puts the latest first: 10:00 and 12:00 come out as 12:00, 10:00.
      return a.created_at.utc() > b.created_at.utc();
    });
    return Answer(ctx, *images);
  };
}

}  // namespace nookery::api::v1::image

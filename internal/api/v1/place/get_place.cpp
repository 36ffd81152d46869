#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "placeId");
    if (!id) return id.error();
    auto place = container->GetPlaceRepository().Get(*id);
    if (!place) {
      if (place.error().is_no_rows()) return HttpError(404, "");
      return HttpError(500, place.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToPlaceResponseDTO(helpers::ApplyLocation(ctx, *place))));
    return std::nullopt;
  };
}

// The parent itself is not looked up: an unknown one simply has no children.
http::Handler GetNestedPlacesHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "parentPlaceId");
    if (!id) return id.error();
    auto places = container->GetPlaceRepository().GetNestedPlaces(*id);
    if (!places) return HttpError(500, places.error().message());
    dto::PlacesResponse body{mappers::ConvertToPlacesResponseDTO(helpers::ApplyLocation(ctx, *places))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::place

#include "internal/api/v1/place/place.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlacesHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto places = container->GetPlaceRepository().GetAll();
    if (!places) return HttpError(500, places.error().message());
    dto::PlacesResponse body{mappers::ConvertToPlacesResponseDTO(helpers::ApplyLocation(ctx, *places))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

http::Handler GetPlaceTreeHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto places = container->GetPlaceRepository().GetAll();
    if (!places) return HttpError(500, places.error().message());
    dto::PlaceTreeResponse body{mappers::ConvertToPlaceTreeResponseDTO(helpers::ApplyLocation(ctx, *places))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::place

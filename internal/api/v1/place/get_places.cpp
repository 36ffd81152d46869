#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlacesHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx) -> MaybeError {
    auto all = places.GetAll();
    if (!all) return common::Failed(all.error());
    return common::Ok(ctx, dto::PlacesResponse{mappers::ConvertToPlacesResponseDTO(helpers::ApplyLocation(ctx, *all))});
  };
}

http::Handler GetPlaceTreeHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx) -> MaybeError {
    auto all = places.GetAll();
    if (!all) return common::Failed(all.error());
    return common::Ok(ctx,
                      dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO(helpers::ApplyLocation(ctx, *all))});
  };
}

}  // namespace nookery::api::v1::place

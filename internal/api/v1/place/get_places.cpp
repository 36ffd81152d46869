/*
 * Serves one list of places in two shapes, flat and as a tree. Each handler starts GetAllAsync on
 * the request's loop and gives its reply to the continuation, so the answer is made there and not
 * when the handler returns.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/place.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlacesHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx, http::Reply reply) {
    // ctx is captured by reference, so it must live until the continuation has run.
    places.GetAllAsync(ctx.loop(), common::Then(std::move(reply), [&ctx](auto all) -> MaybeError {
      if (!all) return common::Failed(all.error());
      return common::Ok(ctx, dto::PlacesResponse{dto::ConvertToPlacesResponseDTO(std::move(*all), ctx.zone())});
    }));
  };
}

http::Handler GetPlaceTreeHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx, http::Reply reply) {
    places.GetAllAsync(ctx.loop(), common::Then(std::move(reply), [&ctx](auto all) -> MaybeError {
      if (!all) return common::Failed(all.error());
      return common::Ok(ctx, dto::PlaceTreeResponse{dto::ConvertToPlaceTreeResponseDTO(std::move(*all), ctx.zone())});
    }));
  };
}

}  // namespace nookery::api::v1::place

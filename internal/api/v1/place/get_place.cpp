/*
 * Answers one place by id, or the places directly under one. The single read is asynchronous and
 * replies from a continuation, while the nested read returns its result directly.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/place.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlaceHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx, http::Reply reply) {
    auto id = common::PathId(ctx, "placeId");
    if (!id) return reply(id.error());
    // reply is moved into the continuation, so it must not be used after this call. The lambda
    // holds ctx by reference, so the context has to live until it has run.
    places.GetAsync(ctx.loop(), *id, common::Then(std::move(reply), [&ctx](auto place) -> MaybeError {
      if (!place) return common::NotFound(place.error());
      return common::Ok(ctx, dto::ConvertToPlaceResponseDTO(*place, ctx.zone()));
    }));
  };
}

// The parent itself is not looked up: an unknown one simply has no children.
http::Handler GetNestedPlacesHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "parentPlaceId");
    if (!id) return id.error();
    auto nested = places.GetNestedPlaces(*id);
    if (!nested) return common::Failed(nested.error());
    return common::Ok(ctx,
                      dto::PlacesResponse{dto::ConvertToPlacesResponseDTO(*nested, ctx.zone())});
  };
}

}  // namespace nookery::api::v1::place

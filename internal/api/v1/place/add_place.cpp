#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/place.hpp"

namespace nookery::api::v1::place {

namespace {

// Reads the stored row back (with the dates the database gave it). After a change, a row that is
// not there means the id named no place (the update wrote nothing): 404 with the no-rows text.
// Any other failure is a 500, since the write has already happened.
MaybeError AnswerStored(http::Context& ctx, const interfaces::PlaceRepository& places, int64_t id,
                        bool missing_is_unknown_id) {
  auto place = places.Get(id);
  if (!place) {
    if (missing_is_unknown_id && place.error().is_no_rows()) return HttpError(404, place.error().message());
    return common::Failed(place.error());
  }
  return common::Ok(ctx, dto::ConvertToPlaceResponseDTO(*place, ctx.zone()));
}

}  // namespace

http::Handler AddPlaceHandler(services::inventory::Inventory inventory, const interfaces::PlaceRepository& places) {
  return [inventory, &places](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddPlaceRequest>(ctx);
    if (!body) return body.error();
    auto id = inventory.AddPlace({.title = body->title, .parent_id = body->parent_id});
    if (!id) return common::Reply(id.error());
    return AnswerStored(ctx, places, *id, false);
  };
}

http::Handler UpdatePlaceHandler(services::inventory::Inventory inventory,
                                 const interfaces::PlaceRepository& places) {
  return [inventory, &places](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "placeId");
    if (!id) return id.error();
    auto body = common::ReadBody<dto::UpdatePlaceRequest>(ctx);
    if (!body) return body.error();
    // Title and parent are both always written: no parent_id makes the place a root.
    if (auto err = inventory.UpdatePlace({.id = *id, .title = body->title, .parent_id = body->parent_id})) {
      return common::Reply(*err);
    }
    return AnswerStored(ctx, places, *id, true);
  };
}

}  // namespace nookery::api::v1::place

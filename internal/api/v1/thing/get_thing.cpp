#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::thing {

http::Handler GetThingHandler(const interfaces::ThingRepository& things) {
  return [&things](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "thingId");
    if (!id) return id.error();
    auto thing = things.Get(*id);
    if (!thing) return common::NotFound(thing.error());
    return common::Ok(ctx, mappers::ConvertToThingResponseDTO(helpers::ApplyLocation(ctx, *thing)));
  };
}

// Neither the place nor its existence is checked: an unknown place has no things.
http::Handler GetPlaceThingsHandler(const interfaces::ThingRepository& things,
                                    const interfaces::ThingTagRepository& thing_tags) {
  return [&things, &thing_tags](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "placeId");
    if (!id) return id.error();
    auto kept = things.GetAllByPlaceID(*id);
    if (!kept) return common::Failed(kept.error());
    auto tags = thing_tags.GetByPlaceID(*id);
    if (!tags) return common::Failed(tags.error());
    return common::Ok(ctx, dto::ThingsExtResponse{mappers::ConvertToThingsExtResponseDTO(
                               helpers::ApplyLocation(ctx, *kept), helpers::ApplyLocation(ctx, *tags))});
  };
}

}  // namespace nookery::api::v1::thing

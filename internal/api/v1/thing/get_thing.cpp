/*
 * Serves one thing by id and the things of a place. The single read is asynchronous: it is started
 * on the request's loop and answers from a callback. The place listing instead waits for two
 * repository reads and returns one response built from both.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/thing.hpp"

namespace nookery::api::v1::thing {

http::Handler GetThingHandler(const interfaces::ThingRepository& things) {
  return [&things](http::Context& ctx, http::Reply reply) {
    auto id = common::PathId(ctx, "thingId");
    // This handler answers through reply and not through a return value, so the early exit has to
    // call it too.
    if (!id) return reply(id.error());
    // reply is moved into the callback and must not be used here afterwards. ctx is held by
    // reference, so it has to stay alive until the callback has run.
    things.GetAsync(ctx.loop(), *id, common::Then(std::move(reply), [&ctx](auto thing) -> MaybeError {
      if (!thing) return common::NotFound(thing.error());
      return common::Ok(ctx, dto::ConvertToThingResponseDTO(*thing, ctx.zone()));
    }));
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
    // One read fetches the tags for the whole place, which spares a query per thing.
    auto tags = thing_tags.GetByPlaceID(*id);
    if (!tags) return common::Failed(tags.error());
    return common::Ok(ctx, dto::ThingsExtResponse{dto::ConvertToThingsExtResponseDTO(*kept, *tags, ctx.zone())});
  };
}

}  // namespace nookery::api::v1::thing

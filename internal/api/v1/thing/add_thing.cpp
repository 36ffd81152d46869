/*
 * Creates and changes things. Both handlers pass the thing's fields and its place id to the
 * inventory service in one call, then finish in AnswerStored, so the reply is the stored row and
 * not an echo of the body. Errors of the service go through common::Reply, while a failed read
 * back goes through common::Failed.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/thing.hpp"

namespace nookery::api::v1::thing {

namespace {

// Read back after the commit, outside the transaction; any failure is a 500.
MaybeError AnswerStored(http::Context& ctx, const interfaces::ThingRepository& things, int64_t id) {
  auto thing = things.Get(id);
  if (!thing) return common::Failed(thing.error());
  return common::Ok(ctx, dto::ConvertToThingResponseDTO(*thing, ctx.zone()));
}

}  // namespace

http::Handler AddThingHandler(services::inventory::Inventory inventory, const interfaces::ThingRepository& things) {
  // The Inventory is copied into the handler, whereas things is held by reference and has to
  // outlive it.
  return [inventory, &things](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddThingRequest>(ctx);
    if (!body) return body.error();
    auto id = inventory.AddThing({.title = body->title, .description = body->description}, body->place_id);
    if (!id) return common::Reply(id.error());
    return AnswerStored(ctx, things, *id);
  };
}

http::Handler UpdateThingHandler(services::inventory::Inventory inventory,
                                 const interfaces::ThingRepository& things) {
  return [inventory, &things](http::Context& ctx) -> MaybeError {
    // The path is read before the body, so a request with both wrong gets the error about the id.
    auto id = common::PathId(ctx, "thingId");
    if (!id) return id.error();
    auto body = common::ReadBody<dto::UpdateThingRequest>(ctx);
    if (!body) return body.error();
    if (auto err = inventory.UpdateThing({.id = *id, .title = body->title, .description = body->description},
                                         body->place_id)) {
      return common::Reply(*err);
    }
    return AnswerStored(ctx, things, *id);
  };
}

}  // namespace nookery::api::v1::thing

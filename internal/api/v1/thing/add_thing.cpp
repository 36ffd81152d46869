#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::thing {

namespace {

// Read back after the commit, outside the transaction; any failure is a 500.
MaybeError AnswerStored(http::Context& ctx, const interfaces::ThingRepository& things, int64_t id) {
  auto thing = things.Get(id);
  if (!thing) return HttpError(500, thing.error().message());
  ctx.Json(200, dto::ToJson(mappers::ConvertToThingResponseDTO(helpers::ApplyLocation(ctx, *thing))));
  return std::nullopt;
}

template <typename Body>
std::optional<MaybeError> ReadBody(http::Context& ctx, Body& out) {
  auto body = json::ParseBody<Body>(ctx.request());
  if (!body) return MaybeError(HttpError(400, body.error().message()));
  if (auto failed = json::Validate(*body); !failed.empty()) {
    ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
    return MaybeError(std::nullopt);
  }
  out = std::move(*body);
  return std::nullopt;
}

}  // namespace

http::Handler AddThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    dto::AddThingRequest body;
    if (auto done = ReadBody(ctx, body)) return *done;

    const interfaces::ThingRepository& things = container->GetThingRepository();
    auto tx = things.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return HttpError(500, tx.error().message());
    auto id = things.Add(models::AddThingRequest{.Title = body.Title, .Description = body.Description}, &*tx);
    if (!id) return HttpError(500, id.error().message());
    // The place is not looked up: an unknown one fails the link insert, and the rollback takes
    // the thing row with it.
    if (auto err = container->GetPlaceThingRepository().Add(
            models::AddPlaceThingRequest{.PlaceID = body.PlaceID, .ThingID = *id}, &*tx)) {
      return HttpError(500, err->message());
    }
    if (auto err = things.CommitTx(&*tx)) return HttpError(500, err->message());
    return AnswerStored(ctx, things, *id);
  };
}

http::Handler UpdateThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "thingId");
    if (!id) return id.error();
    dto::UpdateThingRequest body;
    if (auto done = ReadBody(ctx, body)) return *done;

    const interfaces::ThingRepository& things = container->GetThingRepository();
    const interfaces::PlaceThingRepository& links = container->GetPlaceThingRepository();
    auto stored = things.Get(*id);
    if (!stored) return HttpError(400, stored.error().message());
    auto link = links.GetByThingID(*id);
    if (!link) return HttpError(400, link.error().message());

    auto tx = things.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return HttpError(500, tx.error().message());
    // Only what differs is written, so moving a thing leaves its own updated_at alone.
    if (body.Title != stored->Title || body.Description != stored->Description) {
      if (auto err = things.Update(
              models::UpdateThingRequest{.ID = *id, .Title = body.Title, .Description = body.Description}, &*tx)) {
        return HttpError(500, err->message());
      }
    }
    if (body.PlaceID != link->PlaceID) {
      if (auto err = links.UpdatePlace(models::UpdatePlaceThingRequest{.ThingID = *id, .PlaceID = body.PlaceID},
                                       &*tx)) {
        return HttpError(500, err->message());
      }
    }
    if (auto err = things.CommitTx(&*tx)) return HttpError(500, err->message());
    return AnswerStored(ctx, things, *id);
  };
}

}  // namespace nookery::api::v1::thing

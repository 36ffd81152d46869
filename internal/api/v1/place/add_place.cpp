#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/factory/factory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::place {

namespace {

// Reads the stored row back (with the dates the database gave it); any failure is a 500, since
// the write has already happened.
MaybeError AnswerStored(http::Context& ctx, const interfaces::PlaceRepository& repo, int64_t id) {
  auto place = repo.Get(id);
  if (!place) return HttpError(500, place.error().message());
  ctx.Json(200, dto::ToJson(mappers::ConvertToPlaceResponseDTO(helpers::ApplyLocation(ctx, *place))));
  return std::nullopt;
}

constexpr std::string_view kCycle = "a place cannot be put inside itself or inside a place below it";

// A new parent is checked and written in one transaction that holds the lock of all moves, so
// no other move can change the ancestry between the check and the write.
MaybeError MoveChecked(const interfaces::PlaceRepository& repo, const models::UpdatePlaceRequest& req) {
  auto tx = repo.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return HttpError(500, tx.error().message());
  if (auto err = repo.LockMoves(&*tx)) return HttpError(500, err->message());
  auto cycle = repo.IsSelfOrBelow(*req.ParentID, req.ID, &*tx);
  if (!cycle) return HttpError(500, cycle.error().message());
  if (*cycle) return HttpError(400, std::string(kCycle));
  if (auto err = repo.Update(req, &*tx)) return HttpError(500, err->message());
  if (auto err = repo.CommitTx(&*tx)) return HttpError(500, err->message());
  return std::nullopt;
}

}  // namespace

http::Handler AddPlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::AddPlaceRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }
    const interfaces::PlaceRepository& repo = container->GetPlaceRepository();
    const models::AddPlaceRequest req{.Title = body->Title, .ParentID = body->ParentID};
    if (!req.ParentID) {
      auto id = repo.Add(req);
      if (!id) return HttpError(500, id.error().message());
      return AnswerStored(ctx, repo, *id);
    }
    // A client that guesses the next identifier could name the new place as its own parent; the
    // insert is only kept when it did not.
    auto tx = repo.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return HttpError(500, tx.error().message());
    auto id = repo.Add(req, &*tx);
    if (!id) return HttpError(500, id.error().message());
    if (*id == *req.ParentID) return HttpError(400, std::string(kCycle));
    if (auto err = repo.CommitTx(&*tx)) return HttpError(500, err->message());
    return AnswerStored(ctx, repo, *id);
  };
}

http::Handler UpdatePlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "placeId");
    if (!id) return id.error();
    auto body = json::ParseBody<dto::UpdatePlaceRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }
    const interfaces::PlaceRepository& repo = container->GetPlaceRepository();
    // Title and parent are both always written: no parent_id makes the place a root.
    const models::UpdatePlaceRequest req{.ID = *id, .Title = body->Title, .ParentID = body->ParentID};
    if (!req.ParentID) {
      if (auto err = repo.Update(req)) return HttpError(500, err->message());
    } else if (auto err = MoveChecked(repo, req)) {
      return *err;
    }
    // An unknown id changed nothing; the read-back then answers 500 with the no-rows text.
    return AnswerStored(ctx, repo, *id);
  };
}

}  // namespace nookery::api::v1::place

#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::place {

namespace {

// Reads the stored row back (with the dates the database gave it); any failure is a 500, since
// the write has already happened.
MaybeError AnswerStored(http::Context& ctx, const interfaces::PlaceRepository& places, int64_t id) {
  auto place = places.Get(id);
  if (!place) return common::Failed(place.error());
  return common::Ok(ctx, mappers::ConvertToPlaceResponseDTO(helpers::ApplyLocation(ctx, *place)));
}

constexpr std::string_view kCycle = "a place cannot be put inside itself or inside a place below it";

// A client that guesses the next identifier could name the new place as its own parent; the
// insert is only kept when it did not.
Result<int64_t> AddChecked(const interfaces::PlaceRepository& places, const models::AddPlaceRequest& req) {
  if (!req.ParentID) return places.Add(req);
  auto tx = places.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return std::unexpected(tx.error());
  auto id = places.Add(req, &*tx);
  if (!id) return id;
  if (*id == *req.ParentID) return std::unexpected(HttpError(400, std::string(kCycle)));
  if (auto err = places.CommitTx(&*tx)) return std::unexpected(*err);
  return id;
}

// A new parent is checked and written in one transaction that holds the lock of all moves, so
// no other move can change the ancestry between the check and the write.
MaybeError UpdateChecked(const interfaces::PlaceRepository& places, const models::UpdatePlaceRequest& req) {
  if (!req.ParentID) return places.Update(req);
  auto tx = places.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return tx.error();
  if (auto err = places.LockMoves(&*tx)) return err;
  auto cycle = places.IsSelfOrBelow(*req.ParentID, req.ID, &*tx);
  if (!cycle) return cycle.error();
  if (*cycle) return HttpError(400, std::string(kCycle));
  if (auto err = places.Update(req, &*tx)) return err;
  return places.CommitTx(&*tx);
}

// A refusal keeps its status; any other failure is answered 500 with its text.
Error Refused(const Error& err) { return err.is_http() ? err : common::Failed(err); }

}  // namespace

http::Handler AddPlaceHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddPlaceRequest>(ctx);
    if (!body) return body.error();
    auto id = AddChecked(places, {.Title = body->Title, .ParentID = body->ParentID});
    if (!id) return Refused(id.error());
    return AnswerStored(ctx, places, *id);
  };
}

http::Handler UpdatePlaceHandler(const interfaces::PlaceRepository& places) {
  return [&places](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "placeId");
    if (!id) return id.error();
    auto body = common::ReadBody<dto::UpdatePlaceRequest>(ctx);
    if (!body) return body.error();
    // Title and parent are both always written: no parent_id makes the place a root.
    if (auto err = UpdateChecked(places, {.ID = *id, .Title = body->Title, .ParentID = body->ParentID})) {
      return Refused(*err);
    }
    // An unknown id changed nothing; the read-back then answers 500 with the no-rows text.
    return AnswerStored(ctx, places, *id);
  };
}

}  // namespace nookery::api::v1::place

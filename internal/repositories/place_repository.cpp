/*
 * Reads and writes places, which form a tree through an optional parent, and the links that put
 * things in places. The reads of whole records run as prepared statements on the pool, outside the
 * caller's transaction, so they don't see its uncommitted writes. The writes, LockMoves and
 * IsSelfOrBelow take an optional transaction, so a caller can lock, check and then update a parent
 * as one unit.
 */
#include "internal/repositories/place_repository.hpp"

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

// A lambda, not a function, so that the readers it is given to call it directly and inline.
constexpr auto ScanPlace = [](Scanner& s, models::Place& p) {
  // Columns are read by position, so each statement read with ScanPlace must select them in this
  // order. A place without a parent has a null parent_id.
  s.Int(p.id).NullableInt(p.parent_id).Text(p.title).Timestamp(p.created_at).Timestamp(p.updated_at);
};

}  // namespace

Result<std::vector<models::Place>> PlaceRepository::GetAll() const {
  return db::ReadList<models::Place>(db::ExecPrepared(*db_, place_sql::kGetAll), ScanPlace);
}

Result<std::vector<models::Place>> PlaceRepository::GetNestedPlaces(int64_t place_id) const {
  return db::ReadList<models::Place>(db::ExecPrepared(*db_, place_sql::kGetNestedPlaces, {Param::Int(place_id)}),
                                     ScanPlace);
}

// An id with no row gives the no-rows error from ReadOne, not an empty place.
Result<models::Place> PlaceRepository::Get(int64_t id) const {
  return db::ReadOne<models::Place>(db::ExecPrepared(*db_, place_sql::kGet, {Param::Int(id)}), ScanPlace);
}

void PlaceRepository::GetAllAsync(db::Loop loop, db::Done<std::vector<models::Place>> done) const {
  // A failed query takes the same path as its rows: ReadList turns it into the error that `done`
  // receives.
  db::ExecPreparedAsync(
      *db_, loop, place_sql::kGetAll, {},
      [](const Result<db::Rows>& rows) { return db::ReadList<models::Place>(rows, ScanPlace); }, std::move(done));
}

void PlaceRepository::GetAsync(db::Loop loop, int64_t id, db::Done<models::Place> done) const {
  db::ExecPreparedAsync(
      *db_, loop, place_sql::kGet, {Param::Int(id)},
      [](const Result<db::Rows>& rows) { return db::ReadOne<models::Place>(rows, ScanPlace); }, std::move(done));
}

Result<int64_t> PlaceRepository::Add(const models::AddPlaceRequest& req, db::Transaction* tx) const {
  return db::ReadId(
      Exec(*db_, tx, place_sql::kAdd, {Param::Text(req.title), Param::NullableInt(req.parent_id)}));
}

MaybeError PlaceRepository::Update(const models::UpdatePlaceRequest& req, db::Transaction* tx) const {
  // The values follow the statement's placeholders, with the id last. "NOW()" goes as text for the
  // server to read, so the time comes from the database clock. Success doesn't tell whether a row
  // had this id.
  return ExecWrite(*db_, tx, place_sql::kUpdate,
                   {Param::Text(req.title), Param::NullableInt(req.parent_id), Param::Text("NOW()"), Param::Int(req.id)});
}

MaybeError PlaceRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_sql::kDelete, {Param::Int(id)});
}

// Pass the transaction that makes the move: with null the statement runs alone on the pool, apart
// from the writes that follow.
MaybeError PlaceRepository::LockMoves(db::Transaction* tx) const {
  auto rows = Exec(*db_, tx, place_sql::kLockMoves);
  if (!rows) return rows.error();
  return std::nullopt;
}

Result<bool> PlaceRepository::IsSelfOrBelow(int64_t candidate, int64_t id, db::Transaction* tx) const {
  // The order matters, candidate first: swapped, the two ids would ask the reverse question.
  auto found = db::ReadId(Exec(*db_, tx, place_sql::kIsSelfOrBelow, {Param::Int(candidate), Param::Int(id)}));
  if (!found) return std::unexpected(found.error());
  // The statement answers with a number read as an id: 0 gives false, 1 gives true. A failed query
  // is returned as an error above, never as false.
  return *found > 0;
}

Result<models::PlaceThing> PlaceThingRepository::GetByThingID(int64_t thing_id) const {
  return db::ReadOne<models::PlaceThing>(
      db::ExecPrepared(*db_, place_thing_sql::kGetByThingID, {Param::Int(thing_id)}),
      [](Scanner& s, models::PlaceThing& pt) { s.Int(pt.place_id).Int(pt.thing_id).Timestamp(pt.created_at); });
}

MaybeError PlaceThingRepository::Add(const models::AddPlaceThingRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_thing_sql::kAdd, {Param::Int(req.place_id), Param::Int(req.thing_id)});
}

MaybeError PlaceThingRepository::UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Transaction* tx) const {
  // The thing's id, not the place's, comes last here, unlike in Add.
  return ExecWrite(*db_, tx, place_thing_sql::kUpdatePlace,
                   {Param::Int(req.place_id), Param::Text("NOW()"), Param::Int(req.thing_id)});
}

MaybeError PlaceThingRepository::DeleteThing(int64_t thing_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_thing_sql::kDeleteThing, {Param::Int(thing_id)});
}

}  // namespace nookery::repositories

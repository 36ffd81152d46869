/*
 * Holds the SQL and the repositories for the tree of places and for where things are kept. A place
 * points to its parent through parent_id, NULL at the root, and things are linked through rows of
 * place_thing rather than a column of their own. Moving a place needs a lock and a check that the
 * new parent is not the place itself or below it; moving a thing just rewrites its link.
 */
#pragma once
// The tree of places (PlaceRepository) and the link that says where each thing is kept
// (PlaceThingRepository).

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace place_sql {
inline constexpr std::string_view kGetAll = "SELECT id, parent_id, title, created_at, updated_at FROM place";
// Roots cannot be listed this way, since parent_id = $1 is never true for a NULL parent.
inline constexpr std::string_view kGetNestedPlaces =
    "SELECT id, parent_id, title, created_at, updated_at FROM place WHERE parent_id = $1";
inline constexpr std::string_view kGet =
    "SELECT id, parent_id, title, created_at, updated_at FROM place WHERE id = $1";
// A NULL $2 makes the new place a root.
inline constexpr std::string_view kAdd = "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id";
// Sets the parent without looking for cycles; kIsSelfOrBelow has to be asked first.
inline constexpr std::string_view kUpdate =
    "UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4";
inline constexpr std::string_view kDelete = "DELETE FROM place WHERE id = $1";
// One lock for all moves ("nook", 1); held to the end of the transaction.
inline constexpr std::string_view kLockMoves = "SELECT pg_advisory_xact_lock(1852796779, 1)";
// Walks up from the candidate; UNION rather than UNION ALL, so a stored cycle ends the walk.
inline constexpr std::string_view kIsSelfOrBelow =
    "WITH RECURSIVE up(id, parent_id) AS ("
    "SELECT id, parent_id FROM place WHERE id = $1 "
    "UNION SELECT p.id, p.parent_id FROM place p JOIN up ON p.id = up.parent_id) "
    "SELECT count(*) FROM up WHERE id = $2";
}  // namespace place_sql

namespace place_thing_sql {
inline constexpr std::string_view kGetByThingID =
    "SELECT place_id, thing_id, created_at FROM place_thing WHERE thing_id = $1";
inline constexpr std::string_view kAdd = "INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)";
// Filters by thing alone, so a caller need not know the old place. created_at keeps the time the
// link was first made.
inline constexpr std::string_view kUpdatePlace =
    "UPDATE place_thing SET place_id = $1, updated_at = $2 WHERE thing_id = $3";
inline constexpr std::string_view kDeleteThing = "DELETE FROM place_thing WHERE thing_id = $1";
}  // namespace place_thing_sql

// Reads of the tree come in blocking and asynchronous forms. Writes take an optional transaction,
// so a caller can group them with writes of other repositories.
class PlaceRepository final : public interfaces::PlaceRepository {
 public:
  explicit PlaceRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<std::vector<models::Place>> GetAll() const override;
  Result<std::vector<models::Place>> GetNestedPlaces(int64_t place_id) const override;
  Result<models::Place> Get(int64_t id) const override;
  void GetAllAsync(db::Loop loop, db::Done<std::vector<models::Place>> done) const override;
  void GetAsync(db::Loop loop, int64_t id, db::Done<models::Place> done) const override;
  Result<int64_t> Add(const models::AddPlaceRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Update(const models::UpdatePlaceRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const override;
  // tx has no default: run as a single statement, the lock would be gone before the move began.
  MaybeError LockMoves(db::Transaction* tx) const override;
  // candidate is the proposed parent and id the place being moved; true means the move would close
  // a cycle. Swapping the two asks the opposite question.
  Result<bool> IsSelfOrBelow(int64_t candidate, int64_t id, db::Transaction* tx) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

// Deals with links alone: DeleteThing removes the row that says where a thing is kept, and the
// thing itself remains.
class PlaceThingRepository final : public interfaces::PlaceThingRepository {
 public:
  explicit PlaceThingRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::PlaceThing> GetByThingID(int64_t thing_id) const override;
  MaybeError Add(const models::AddPlaceThingRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError DeleteThing(int64_t thing_id, db::Transaction* tx = nullptr) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

/*
 * Holds the SQL for things and the repository that runs it. The reads join place_thing to get
 * place_id, so a thing without a link to a place is not returned by them. GetByPlaceID stays with
 * the things directly in one place, while GetAllByPlaceID also descends into the places below it
 * through the shared subtree text.
 */
#pragma once
// Things, each read together with its place link (ThingRepository).

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/repositories/subtree.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace thing_sql {
// The id in the condition has no alias, which works only while place_thing has no id column of its
// own; otherwise PostgreSQL rejects the name as ambiguous.
inline constexpr std::string_view kGet =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t "
    "JOIN place_thing p ON p.thing_id = t.id WHERE id = $1";
// ILIKE ignores case. The pattern is bound twice, once for each column, so both parameters must
// carry the same text.
inline constexpr std::string_view kSearch =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t "
    "JOIN place_thing p ON p.thing_id = t.id WHERE t.title ILIKE $1 OR t.description ILIKE $2 "
    "ORDER BY t.updated_at DESC";
inline constexpr std::string_view kGetByPlaceID =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t "
    "JOIN place_thing p ON p.thing_id = t.id WHERE p.place_id = $1 ORDER BY t.updated_at DESC";
// For place 1 holding place 2, this returns the things of both, each with the place_id of the
// place that holds it directly. The selected columns match kGet, so ScanThing can read them.
inline constexpr std::string_view kGetAllByPlaceID = NOOKERY_SUBTREE_CTE
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM cte "
    NOOKERY_SUBTREE_LINKS
    "CROSS JOIN LATERAL (SELECT t.id, t.title, t.description, t.created_at, t.updated_at FROM thing t "
    "WHERE t.id = pt.thing_id OFFSET 0) t ORDER BY t.updated_at DESC";
inline constexpr std::string_view kAdd = "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id";
inline constexpr std::string_view kUpdate =
    "UPDATE thing SET title = $1, description = $2, updated_at = $3 WHERE id = $4";
inline constexpr std::string_view kDelete = "DELETE FROM thing WHERE id = $1";
}  // namespace thing_sql

class ThingRepository final : public interfaces::ThingRepository {
 public:
  explicit ThingRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::Thing> Get(int64_t id) const override;
  void GetAsync(db::Loop loop, int64_t id, db::Done<models::Thing> done) const override;
  Result<std::vector<models::Thing>> Search(std::string_view text) const override;
  Result<std::vector<models::Thing>> GetByPlaceID(int64_t place_id) const override;
  Result<std::vector<models::Thing>> GetAllByPlaceID(int64_t place_id) const override;
  Result<int64_t> Add(const models::AddThingRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Update(const models::UpdateThingRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

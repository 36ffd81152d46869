/*
 * Pairs the SQL for photograph rows with the two classes that run it. Places and things each have
 * their own image table, with matching statements for adding, reading and deleting. Listings by
 * place start from the cte of the subtree macro and join the image rows to it, newest first. The
 * order of the selected columns is a contract with the scan functions that read them.
 */
#pragma once
// Rows of uploaded photographs: of places (PlaceImageRepository) and of things
// (ThingImageRepository). The files themselves are the file store's.

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/repositories/subtree.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace place_image_sql {
inline constexpr std::string_view kAdd = "INSERT INTO place_image (place_id,image) VALUES ($1,$2)";
inline constexpr std::string_view kGet = "SELECT id, image, place_id, created_at FROM place_image WHERE id = $1";
// The LATERAL lookup is made per place in cte, and a place without images yields no row. OFFSET 0
// skips nothing; it keeps PostgreSQL from folding the subquery into the outer query. The sort
// stands outside, so images of different places are mixed by date.
inline constexpr std::string_view kGetByPlaceID = NOOKERY_SUBTREE_CTE
    "SELECT pi.id, pi.image, pi.place_id, pi.created_at FROM cte CROSS JOIN LATERAL (SELECT pi.id, pi.image, "
    "pi.place_id, pi.created_at FROM place_image pi WHERE pi.place_id = cte.id OFFSET 0) pi "
    "ORDER BY pi.created_at DESC";
inline constexpr std::string_view kDelete = "DELETE FROM place_image WHERE id = $1";
}  // namespace place_image_sql

namespace thing_image_sql {
inline constexpr std::string_view kAdd = "INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)";
inline constexpr std::string_view kGet = "SELECT id, image, thing_id, created_at FROM thing_image WHERE id = $1";
inline constexpr std::string_view kGetByThingID =
    "SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = $1 ORDER BY created_at DESC";
// The links macro has to supply the alias pt with a thing_id. Adjacent literals are joined at
// compile time, so both macros must expand to string literals. If pt held a thing twice, its
// images would be listed twice.
inline constexpr std::string_view kGetByPlaceID = NOOKERY_SUBTREE_CTE
    "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM cte "
    NOOKERY_SUBTREE_LINKS
    "CROSS JOIN LATERAL (SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM thing_image ti "
    "WHERE ti.thing_id = pt.thing_id OFFSET 0) ti ORDER BY ti.created_at DESC";
inline constexpr std::string_view kDelete = "DELETE FROM thing_image WHERE id = $1";
}  // namespace thing_image_sql

class PlaceImageRepository final : public interfaces::PlaceImageRepository {
 public:
  explicit PlaceImageRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  MaybeError Add(const models::AddPlaceImageRequest& req, db::Transaction* tx = nullptr) const override;
  Result<models::Image> Get(int64_t id) const override;
  Result<std::vector<models::Image>> GetByPlaceID(int64_t place_id) const override;
  MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const override;

 private:
  // Shared ownership keeps the pool alive at least as long as the repository.
  std::shared_ptr<db::Pool> db_;
};

class ThingImageRepository final : public interfaces::ThingImageRepository {
 public:
  explicit ThingImageRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  MaybeError Add(const models::AddThingImageRequest& req, db::Transaction* tx = nullptr) const override;
  Result<models::Image> Get(int64_t id) const override;
  Result<std::vector<models::Image>> GetByThingID(int64_t thing_id) const override;
  Result<std::vector<models::Image>> GetByPlaceID(int64_t place_id) const override;
  MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

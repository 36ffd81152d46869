/*
 * Holds the SQL for tags and their links next to the two repositories that run it. The order of
 * the selected columns and of the $n parameters is a contract with the row readers and parameter
 * lists in the implementation, so both sides have to change together. Both classes share ownership
 * of the pool, and their writes accept a transaction, which lets a tag and its links change as one
 * unit.
 */
#pragma once
// Tags (TagRepository) and their attachment to things (ThingTagRepository).

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/repositories/subtree.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace tag_sql {
// There is no ORDER BY, so the order of the tags is up to the database and may differ between
// calls.
inline constexpr std::string_view kGetAll = "SELECT id, title, style, created_at, updated_at FROM tag";
inline constexpr std::string_view kGetByThingID =
    "SELECT t.id, t.title, t.style, t.created_at, t.updated_at FROM tag t JOIN thing_tag tt ON tt.tag_id = t.id "
    "WHERE tt.thing_id = $1";
inline constexpr std::string_view kGet = "SELECT id, title, style, created_at, updated_at FROM tag WHERE id = $1";
// RETURNING id hands the generated key back from the insert itself, which is the one value that
// Add reads.
inline constexpr std::string_view kAdd = "INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id";
inline constexpr std::string_view kUpdate = "UPDATE tag SET title = $1, style = $2, updated_at = $3 WHERE id = $4";
inline constexpr std::string_view kDelete = "DELETE FROM tag WHERE id = $1";
}  // namespace tag_sql

namespace thing_tag_sql {
inline constexpr std::string_view kAdd = "INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2)";
// Both ids are needed to remove a single link; the two statements below use one id each and clear
// all links of a tag or of a thing.
inline constexpr std::string_view kDelete = "DELETE FROM thing_tag WHERE thing_id = $1 AND tag_id = $2";
inline constexpr std::string_view kDeleteByTagID = "DELETE FROM thing_tag WHERE tag_id = $1";
inline constexpr std::string_view kDeleteByThingID = "DELETE FROM thing_tag WHERE thing_id = $1";
// The literals join at compile time, so the space at the end of each piece matters. $1 is the top
// place, used inside the subtree part. A tag attached to two things in the subtree gives two rows
// that differ in thing_id, so the result lists links and not distinct tags.
inline constexpr std::string_view kGetByPlaceID = NOOKERY_SUBTREE_CTE
    "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM cte "
    NOOKERY_SUBTREE_LINKS
    "CROSS JOIN LATERAL (SELECT tt.thing_id, tt.tag_id FROM thing_tag tt WHERE tt.thing_id = pt.thing_id "
    "OFFSET 0) tt JOIN tag t ON t.id = tt.tag_id ORDER BY t.updated_at DESC";
}  // namespace thing_tag_sql

class TagRepository final : public interfaces::TagRepository {
 public:
  explicit TagRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<std::vector<models::Tag>> GetAll() const override;
  Result<std::vector<models::Tag>> GetByThingID(int64_t thing_id) const override;
  Result<models::Tag> Get(int64_t id) const override;
  // The default for tx is taken from the static type of the call, so a call through the interface
  // uses the default declared there, not this one.
  Result<int64_t> Add(const models::AddTagRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Update(const models::UpdateTagRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

class ThingTagRepository final : public interfaces::ThingTagRepository {
 public:
  explicit ThingTagRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  MaybeError Add(const models::AddThingTagRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError Delete(const models::DeleteThingTagRequest& req, db::Transaction* tx = nullptr) const override;
  MaybeError DeleteByTagID(int64_t tag_id, db::Transaction* tx = nullptr) const override;
  MaybeError DeleteByThingID(int64_t thing_id, db::Transaction* tx = nullptr) const override;
  Result<std::vector<models::ThingTag>> GetByPlaceID(int64_t place_id) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories

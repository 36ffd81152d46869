/*
 * Binds request fields to the SQL for photographs of places and things, and turns the returned
 * rows into models::Image. Both repositories work alike: reads pass no transaction, writes pass on
 * the caller's. Rows are read by position, so a scan function and the SELECT lists it serves must
 * change together.
 */
#include "internal/repositories/image_repository.hpp"

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

// The owner column fills place_id or thing_id; the other owner stays NULL.
void ScanPlaceImage(Scanner& s, models::Image& i) {
  // Both place queries select in this order. id and place_id are both integers, so swapping them
  // in a SELECT list could go unnoticed.
  s.Int(i.id).Text(i.image).NullableInt(i.place_id).Timestamp(i.created_at);
}

// Serves three queries, by id, by thing and by place, which must therefore share one column order.
void ScanThingImage(Scanner& s, models::Image& i) {
  s.Int(i.id).Text(i.image).NullableInt(i.thing_id).Timestamp(i.created_at);
}

}  // namespace

MaybeError PlaceImageRepository::Add(const models::AddPlaceImageRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_image_sql::kAdd, {Param::Int(req.place_id), Param::Text(req.image)});
}

// No transaction can be given, so a row added in a transaction that is still open is not found
// here.
Result<models::Image> PlaceImageRepository::Get(int64_t id) const {
  return db::ReadOne<models::Image>(Exec(*db_, nullptr, place_image_sql::kGet, {Param::Int(id)}),
                                    ScanPlaceImage);
}

Result<std::vector<models::Image>> PlaceImageRepository::GetByPlaceID(int64_t place_id) const {
  return db::ReadList<models::Image>(
      Exec(*db_, nullptr, place_image_sql::kGetByPlaceID, {Param::Int(place_id)}), ScanPlaceImage);
}

// Removes the row and touches no file. In SQL a DELETE that matches nothing is not an error.
MaybeError PlaceImageRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_image_sql::kDelete, {Param::Int(id)});
}

MaybeError ThingImageRepository::Add(const models::AddThingImageRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_image_sql::kAdd, {Param::Int(req.thing_id), Param::Text(req.image)});
}

Result<models::Image> ThingImageRepository::Get(int64_t id) const {
  return db::ReadOne<models::Image>(Exec(*db_, nullptr, thing_image_sql::kGet, {Param::Int(id)}),
                                    ScanThingImage);
}

Result<std::vector<models::Image>> ThingImageRepository::GetByThingID(int64_t thing_id) const {
  return db::ReadList<models::Image>(
      Exec(*db_, nullptr, thing_image_sql::kGetByThingID, {Param::Int(thing_id)}), ScanThingImage);
}

// Takes the id of a place, yet the images carry thing_id, since the query goes from places to the
// things linked to them.
Result<std::vector<models::Image>> ThingImageRepository::GetByPlaceID(int64_t place_id) const {
  return db::ReadList<models::Image>(
      Exec(*db_, nullptr, thing_image_sql::kGetByPlaceID, {Param::Int(place_id)}), ScanThingImage);
}

MaybeError ThingImageRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_image_sql::kDelete, {Param::Int(id)});
}

}  // namespace nookery::repositories

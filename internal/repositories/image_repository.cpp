#include "internal/repositories/image_repository.hpp"

#include "internal/repositories/query.hpp"

namespace nookery::repositories {

using db::Param;
using detail::Exec;
using detail::ExecWrite;
using detail::Scanner;

namespace {

// The owner column fills PlaceID or ThingID; the other owner stays NULL.
void ScanPlaceImage(Scanner& s, models::Image& i) {
  s.Int(i.ID).Text(i.Image).NullableInt(i.PlaceID).Timestamp(i.CreatedAt);
}

void ScanThingImage(Scanner& s, models::Image& i) {
  s.Int(i.ID).Text(i.Image).NullableInt(i.ThingID).Timestamp(i.CreatedAt);
}

}  // namespace

MaybeError placeImageRepository::Add(const models::AddPlaceImageRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_image_sql::kAdd, {Param::Int(req.PlaceID), Param::Text(req.Image)});
}

Result<models::Image> placeImageRepository::Get(int64_t id) const {
  return detail::ReadOne<models::Image>(Exec(*db_, nullptr, place_image_sql::kGet, {Param::Int(id)}),
                                        ScanPlaceImage);
}

Result<std::vector<models::Image>> placeImageRepository::GetByPlaceID(int64_t place_id) const {
  return detail::ReadList<models::Image>(
      Exec(*db_, nullptr, place_image_sql::kGetByPlaceID, {Param::Int(place_id)}), ScanPlaceImage);
}

MaybeError placeImageRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, place_image_sql::kDelete, {Param::Int(id)});
}

Result<db::Transaction> placeImageRepository::BeginTx(db::IsolationLevel level) const {
  return detail::BeginTx(*db_, level);
}

MaybeError placeImageRepository::CommitTx(db::Transaction* tx) const { return detail::CommitTx(tx); }

MaybeError thingImageRepository::Add(const models::AddThingImageRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_image_sql::kAdd, {Param::Int(req.ThingID), Param::Text(req.Image)});
}

Result<models::Image> thingImageRepository::Get(int64_t id) const {
  return detail::ReadOne<models::Image>(Exec(*db_, nullptr, thing_image_sql::kGet, {Param::Int(id)}),
                                        ScanThingImage);
}

Result<std::vector<models::Image>> thingImageRepository::GetByThingID(int64_t thing_id) const {
  return detail::ReadList<models::Image>(
      Exec(*db_, nullptr, thing_image_sql::kGetByThingID, {Param::Int(thing_id)}), ScanThingImage);
}

Result<std::vector<models::Image>> thingImageRepository::GetByPlaceID(int64_t place_id) const {
  return detail::ReadList<models::Image>(
      Exec(*db_, nullptr, thing_image_sql::kGetByPlaceID, {Param::Int(place_id)}), ScanThingImage);
}

MaybeError thingImageRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_image_sql::kDelete, {Param::Int(id)});
}

Result<db::Transaction> thingImageRepository::BeginTx(db::IsolationLevel level) const {
  return detail::BeginTx(*db_, level);
}

MaybeError thingImageRepository::CommitTx(db::Transaction* tx) const { return detail::CommitTx(tx); }

}  // namespace nookery::repositories

#include "internal/repositories/tag_repository.hpp"

#include "internal/repositories/query.hpp"

namespace nookery::repositories {

using db::Param;
using detail::Exec;
using detail::ExecWrite;
using detail::Scanner;

namespace {

void ScanTag(Scanner& s, models::Tag& t) {
  s.Int(t.ID).Text(t.Title).Text(t.Style).Timestamp(t.CreatedAt).Timestamp(t.UpdatedAt);
}

}  // namespace

Result<std::vector<models::Tag>> tagRepository::GetAll() const {
  return detail::ReadList<models::Tag>(Exec(*db_, nullptr, tag_sql::kGetAll), ScanTag);
}

Result<std::vector<models::Tag>> tagRepository::GetByThingID(int64_t thing_id) const {
  return detail::ReadList<models::Tag>(Exec(*db_, nullptr, tag_sql::kGetByThingID, {Param::Int(thing_id)}), ScanTag);
}

Result<models::Tag> tagRepository::Get(int64_t id) const {
  return detail::ReadOne<models::Tag>(Exec(*db_, nullptr, tag_sql::kGet, {Param::Int(id)}), ScanTag);
}

Result<int64_t> tagRepository::Add(const models::AddTagRequest& req, db::Transaction* tx) const {
  return detail::ReadId(Exec(*db_, tx, tag_sql::kAdd, {Param::Text(req.Title), Param::Text(req.Style)}));
}

MaybeError tagRepository::Update(const models::UpdateTagRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, tag_sql::kUpdate,
                   {Param::Text(req.Title), Param::Text(req.Style), Param::Text("NOW()"), Param::Int(req.ID)});
}

MaybeError tagRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, tag_sql::kDelete, {Param::Int(id)});
}

Result<db::Transaction> tagRepository::BeginTx(db::IsolationLevel level) const { return detail::BeginTx(*db_, level); }

MaybeError tagRepository::CommitTx(db::Transaction* tx) const { return detail::CommitTx(tx); }

MaybeError thingTagRepository::Add(const models::AddThingTagRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kAdd, {Param::Int(req.ThingID), Param::Int(req.TagID)});
}

MaybeError thingTagRepository::Delete(const models::DeleteThingTagRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDelete, {Param::Int(req.ThingID), Param::Int(req.TagID)});
}

MaybeError thingTagRepository::DeleteByTagID(int64_t tag_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDeleteByTagID, {Param::Int(tag_id)});
}

MaybeError thingTagRepository::DeleteByThingID(int64_t thing_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDeleteByThingID, {Param::Int(thing_id)});
}

Result<std::vector<models::ThingTag>> thingTagRepository::GetByPlaceID(int64_t place_id) const {
  return detail::ReadList<models::ThingTag>(
      Exec(*db_, nullptr, thing_tag_sql::kGetByPlaceID, {Param::Int(place_id)}),
      [](Scanner& s, models::ThingTag& t) {
        ScanTag(s, t);
        s.Int(t.ThingID);
      });
}

Result<db::Transaction> thingTagRepository::BeginTx(db::IsolationLevel level) const {
  return detail::BeginTx(*db_, level);
}

MaybeError thingTagRepository::CommitTx(db::Transaction* tx) const { return detail::CommitTx(tx); }

}  // namespace nookery::repositories

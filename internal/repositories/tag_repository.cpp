/*
 * Binds the arguments of the tag and thing_tag statements and reads their rows into models. Reads
 * go through ExecPrepared on the pool, while writes take an optional transaction and pass it on,
 * so that a caller can group several of them. ScanTag is the shared row reader, and the place
 * query adds one column to what it reads.
 */
#include "internal/repositories/tag_repository.hpp"

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

// Reads by position, so each statement used with it must select id, title, style, created_at and
// updated_at first and in this order.
void ScanTag(Scanner& s, models::Tag& t) {
  s.Int(t.id).Text(t.title).Text(t.style).Timestamp(t.created_at).Timestamp(t.updated_at);
}

}  // namespace

Result<std::vector<models::Tag>> TagRepository::GetAll() const {
  return db::ReadList<models::Tag>(db::ExecPrepared(*db_, tag_sql::kGetAll), ScanTag);
}

Result<std::vector<models::Tag>> TagRepository::GetByThingID(int64_t thing_id) const {
  return db::ReadList<models::Tag>(db::ExecPrepared(*db_, tag_sql::kGetByThingID, {Param::Int(thing_id)}), ScanTag);
}

Result<models::Tag> TagRepository::Get(int64_t id) const {
  return db::ReadOne<models::Tag>(db::ExecPrepared(*db_, tag_sql::kGet, {Param::Int(id)}), ScanTag);
}

Result<int64_t> TagRepository::Add(const models::AddTagRequest& req, db::Transaction* tx) const {
  return db::ReadId(Exec(*db_, tx, tag_sql::kAdd, {Param::Text(req.title), Param::Text(req.style)}));
}

MaybeError TagRepository::Update(const models::UpdateTagRequest& req, db::Transaction* tx) const {
  // NOW() is bound as a text value for $3, so it reaches the server as data and not as a call
  // inside the statement.
  return ExecWrite(*db_, tx, tag_sql::kUpdate,
                   {Param::Text(req.title), Param::Text(req.style), Param::Text("NOW()"), Param::Int(req.id)});
}

// The statement names only the tag table. The links in thing_tag have their own delete,
// ThingTagRepository::DeleteByTagID, which can run in the same transaction through tx.
MaybeError TagRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, tag_sql::kDelete, {Param::Int(id)});
}

MaybeError ThingTagRepository::Add(const models::AddThingTagRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kAdd, {Param::Int(req.thing_id), Param::Int(req.tag_id)});
}

MaybeError ThingTagRepository::Delete(const models::DeleteThingTagRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDelete, {Param::Int(req.thing_id), Param::Int(req.tag_id)});
}

MaybeError ThingTagRepository::DeleteByTagID(int64_t tag_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDeleteByTagID, {Param::Int(tag_id)});
}

MaybeError ThingTagRepository::DeleteByThingID(int64_t thing_id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_tag_sql::kDeleteByThingID, {Param::Int(thing_id)});
}

Result<std::vector<models::ThingTag>> ThingTagRepository::GetByPlaceID(int64_t place_id) const {
  return db::ReadList<models::ThingTag>(
      db::ExecPrepared(*db_, thing_tag_sql::kGetByPlaceID, {Param::Int(place_id)}),
      [](Scanner& s, models::ThingTag& t) {
        // The first five columns are those of a plain tag; thing_id follows as the sixth and has
        // to be read after them.
        ScanTag(s, t);
        s.Int(t.thing_id);
      });
}

}  // namespace nookery::repositories

/*
 * Binds the arguments of the thing statements and reads their rows through ScanThing, which
 * blocking and asynchronous reads share. Reads run on the pool; Add, Update and Delete pass on the
 * caller's transaction, if there is one. The place link is only read here: these writes touch the
 * thing table alone.
 */
#include "internal/repositories/thing_repository.hpp"

#include <string>

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

// Reads by position: place_id comes last, after the timestamps, as in the thing_sql statements
// that return things.
void ScanThing(Scanner& s, models::Thing& t) {
  s.Int(t.id).Text(t.title).Text(t.description).Timestamp(t.created_at).Timestamp(t.updated_at).Int(t.place_id);
}

}  // namespace

Result<models::Thing> ThingRepository::Get(int64_t id) const {
  return db::ReadOne<models::Thing>(db::ExecPrepared(*db_, thing_sql::kGet, {Param::Int(id)}), ScanThing);
}

// Uses the same statement and reader as Get, but the result goes to done. The lambda captures
// nothing, so it does not depend on this repository staying alive.
void ThingRepository::GetAsync(db::Loop loop, int64_t id, db::Done<models::Thing> done) const {
  db::ExecPreparedAsync(
      *db_, loop, thing_sql::kGet, {Param::Int(id)},
      [](const Result<db::Rows>& rows) { return db::ReadOne<models::Thing>(rows, ScanThing); }, std::move(done));
}

// The text goes into the pattern as it is: the only caller admits letters, digits and spaces.
Result<std::vector<models::Thing>> ThingRepository::Search(std::string_view text) const {
  // The text may stand anywhere in the title or description: lamp becomes %lamp%. An empty text
  // becomes %%, which matches every title that is not null.
  std::string pattern = "%" + std::string(text) + "%";
  return db::ReadList<models::Thing>(
      Exec(*db_, nullptr, thing_sql::kSearch, {Param::Text(pattern), Param::Text(pattern)}), ScanThing);
}

Result<std::vector<models::Thing>> ThingRepository::GetByPlaceID(int64_t place_id) const {
  return db::ReadList<models::Thing>(db::ExecPrepared(*db_, thing_sql::kGetByPlaceID, {Param::Int(place_id)}),
                                     ScanThing);
}

Result<std::vector<models::Thing>> ThingRepository::GetAllByPlaceID(int64_t place_id) const {
  return db::ReadList<models::Thing>(db::ExecPrepared(*db_, thing_sql::kGetAllByPlaceID, {Param::Int(place_id)}),
                                     ScanThing);
}

Result<int64_t> ThingRepository::Add(const models::AddThingRequest& req, db::Transaction* tx) const {
  // Returns the new id, but Get finds the thing only once a row in place_thing links it to a
  // place.
  return db::ReadId(Exec(*db_, tx, thing_sql::kAdd, {Param::Text(req.title), Param::Text(req.description)}));
}

MaybeError ThingRepository::Update(const models::UpdateThingRequest& req, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_sql::kUpdate,
                   {Param::Text(req.title), Param::Text(req.description), Param::Text("NOW()"), Param::Int(req.id)});
}

MaybeError ThingRepository::Delete(int64_t id, db::Transaction* tx) const {
  return ExecWrite(*db_, tx, thing_sql::kDelete, {Param::Int(id)});
}

}  // namespace nookery::repositories

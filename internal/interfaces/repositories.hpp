#pragma once
// Role interfaces of the repositories and the file store.
//
// Reads always run on the pool and see only committed rows. Writes take an optional
// transaction as their last argument: given, the statement runs inside it; absent, it runs on
// the pool and commits by itself. The transaction comes from the UnitOfWork and may be handed to
// the writes of any repository. One-row lookups report a missing row with Error::NoRows().
// Every database error comes back unchanged.
// The reads named ...Async answer later, without blocking the loop they are given
// (internal/db/async.hpp); their defaults here read blocking.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/models/models.hpp"
#include "internal/db/async.hpp"
#include "internal/db/transaction.hpp"

namespace nookery::interfaces {

// Begins the transaction that writes to several repositories share (they accept it as their last
// argument); committed with tx.Commit(), rolled back when the handle goes away uncommitted.
class UnitOfWork {
 public:
  virtual ~UnitOfWork() = default;
  // Read-write, read committed.
  virtual Result<db::Transaction> Begin() const = 0;
};

class PlaceRepository {
 public:
  virtual ~PlaceRepository() = default;
  virtual Result<std::vector<models::Place>> GetAll() const = 0;
  // Direct children only.
  virtual Result<std::vector<models::Place>> GetNestedPlaces(int64_t place_id) const = 0;
  virtual Result<models::Place> Get(int64_t id) const = 0;
  virtual void GetAllAsync(db::Loop, db::Done<std::vector<models::Place>> done) const { done(GetAll()); }
  virtual void GetAsync(db::Loop, int64_t id, db::Done<models::Place> done) const { done(Get(id)); }
  virtual Result<int64_t> Add(const models::AddPlaceRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Update(const models::UpdatePlaceRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const = 0;
  // Holds every other change of parent back until the transaction ends, so two moves checked at
  // the same time cannot close a cycle between them.
  virtual MaybeError LockMoves(db::Transaction* tx) const = 0;
  // True when `candidate` is the place `id` itself or lies anywhere below it. Ends on a cycle
  // already stored.
  virtual Result<bool> IsSelfOrBelow(int64_t candidate, int64_t id, db::Transaction* tx) const = 0;
};

// The one link per thing that says where it is kept.
class PlaceThingRepository {
 public:
  virtual ~PlaceThingRepository() = default;
  virtual Result<models::PlaceThing> GetByThingID(int64_t thing_id) const = 0;
  virtual MaybeError Add(const models::AddPlaceThingRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError UpdatePlace(const models::UpdatePlaceThingRequest& req,
                                 db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError DeleteThing(int64_t thing_id, db::Transaction* tx = nullptr) const = 0;
};

// Every read joins the thing with its link, so an unlinked thing is invisible.
class ThingRepository {
 public:
  virtual ~ThingRepository() = default;
  virtual Result<models::Thing> Get(int64_t id) const = 0;
  virtual void GetAsync(db::Loop, int64_t id, db::Done<models::Thing> done) const { done(Get(id)); }
  // Title or description contains the text, case-insensitively; latest update first.
  virtual Result<std::vector<models::Thing>> Search(std::string_view text) const = 0;
  // Things kept directly in the place.
  virtual Result<std::vector<models::Thing>> GetByPlaceID(int64_t place_id) const = 0;
  // Things kept in the place or anywhere below it.
  virtual Result<std::vector<models::Thing>> GetAllByPlaceID(int64_t place_id) const = 0;
  virtual Result<int64_t> Add(const models::AddThingRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Update(const models::UpdateThingRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const = 0;
};

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  virtual Result<std::vector<models::Tag>> GetAll() const = 0;
  virtual Result<std::vector<models::Tag>> GetByThingID(int64_t thing_id) const = 0;
  virtual Result<models::Tag> Get(int64_t id) const = 0;
  virtual Result<int64_t> Add(const models::AddTagRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Update(const models::UpdateTagRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const = 0;
};

class ThingTagRepository {
 public:
  virtual ~ThingTagRepository() = default;
  virtual MaybeError Add(const models::AddThingTagRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Delete(const models::DeleteThingTagRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError DeleteByTagID(int64_t tag_id, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError DeleteByThingID(int64_t thing_id, db::Transaction* tx = nullptr) const = 0;
  // One record per attachment of a tag to a thing in the place or anywhere below it.
  virtual Result<std::vector<models::ThingTag>> GetByPlaceID(int64_t place_id) const = 0;
};

class PlaceImageRepository {
 public:
  virtual ~PlaceImageRepository() = default;
  virtual MaybeError Add(const models::AddPlaceImageRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual Result<models::Image> Get(int64_t id) const = 0;
  // Images of the place and of every place below it, newest first.
  virtual Result<std::vector<models::Image>> GetByPlaceID(int64_t place_id) const = 0;
  virtual MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const = 0;
};

class ThingImageRepository {
 public:
  virtual ~ThingImageRepository() = default;
  virtual MaybeError Add(const models::AddThingImageRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual Result<models::Image> Get(int64_t id) const = 0;
  virtual Result<std::vector<models::Image>> GetByThingID(int64_t thing_id) const = 0;
  // Images of every thing kept in the place or anywhere below it, newest first.
  virtual Result<std::vector<models::Image>> GetByPlaceID(int64_t place_id) const = 0;
  virtual MaybeError Delete(int64_t id, db::Transaction* tx = nullptr) const = 0;
};

// At most one reminder per thing. Writes accept a transaction begun elsewhere.
class ThingNotificationRepository {
 public:
  virtual ~ThingNotificationRepository() = default;
  virtual Result<models::ThingNotification> Get(int64_t thing_id) const = 0;
  // Reminders dated strictly before the database server's current time, latest first.
  virtual Result<std::vector<models::ExtThingNotification>> GetExpired() const = 0;
  virtual MaybeError Add(const models::AddThingNotificationRequest& req, db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Update(const models::UpdateThingNotificationRequest& req,
                            db::Transaction* tx = nullptr) const = 0;
  virtual MaybeError Delete(int64_t thing_id, db::Transaction* tx = nullptr) const = 0;
};

// Every operation runs on the pool; none takes a transaction.
class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // The name is compared exactly.
  virtual Result<models::User> Get(std::string_view username) const = 0;
  virtual void GetAsync(db::Loop, std::string username, db::Done<models::User> done) const { done(Get(username)); }
  virtual Result<int64_t> Add(std::string_view username, std::string_view password_hash) const = 0;
  // Always renews updated_at; changes the name and the hash only when they hold a value.
  virtual MaybeError Update(const models::UpdateUserRequest& req) const = 0;

  // The same update, and in the same transaction the time of the change recorded (tokens issued
  // up to its second stop counting); the no-rows error when no user has the id.
  virtual MaybeError UpdateCredentials(const models::UpdateUserRequest& req, SysMicros changed_at) const = 0;
  // No-rows error when no user has the id.
  virtual Result<models::UserTokenState> GetTokenState(int64_t id) const = 0;
  virtual void GetTokenStateAsync(db::Loop, int64_t id, db::Done<models::UserTokenState> done) const {
    done(GetTokenState(id));
  }
  // Every user ordered by name; the password field stays empty.
  virtual Result<std::vector<models::User>> GetAll() const = 0;
  // Never the last user: two deletions at once cannot both pass that check.
  virtual Result<models::DeleteUserResult> Delete(int64_t id) const = 0;
};

struct FileJournalEntry {
  int64_t id = 0;
  std::string path;    // a stored path, as the image rows hold them
  bool named = false;  // an image row names the path, so its file stays
};

// Files below the web directory that are to go (table file_journal). An entry is written in the
// transaction that makes its file unneeded, or before an upload writes its file; whoever finishes
// it removes the file unless an image row names it, then drops the entry.
class FileJournalRepository {
 public:
  virtual ~FileJournalRepository() = default;
  // One entry per path; returns their identifiers.
  virtual Result<std::vector<int64_t>> Record(const std::vector<std::string>& paths,
                                              db::Transaction* tx = nullptr) const = 0;
  // Drops the entries; returns how many of them were still there.
  virtual Result<int64_t> Drop(const std::vector<int64_t>& ids, db::Transaction* tx = nullptr) const = 0;
  // At most `limit` entries older than `min_age` that no other transaction holds, oldest first,
  // locked by tx until it ends.
  virtual Result<std::vector<FileJournalEntry>> TakeDue(std::chrono::seconds min_age, int64_t limit,
                                                        db::Transaction* tx) const = 0;
  // Every path that an image row or an entry names.
  virtual Result<std::vector<std::string>> NamedPaths() const = 0;
  // Every path that an image row names.
  virtual Result<std::vector<std::string>> ImagePaths() const = 0;
};

// One file part of a multipart upload, already read into memory.
struct UploadedFile {
  std::string filename;  // as the client named it, without any directory part
  std::string content;
};

// A save writes "<dir>/.upload-<16 hex digits>.tmp" first and renames it into place; a crash may
// leave such a file behind.
inline constexpr std::string_view kTemporaryPrefix = ".upload-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// Files below the web directory (WEB_DIR, else "../../web" from the working directory). Paths begin with "/".
class FileRepository {
 public:
  virtual ~FileRepository() = default;
  // Replaces the file atomically, so a reader never sees half of it; the directory must exist.
  virtual MaybeError Save(const UploadedFile& file, std::string_view path) const = 0;
  // A directory goes with everything below it; a path that is already gone is no error.
  virtual MaybeError Delete(std::string_view path) const = 0;
  // The web directory the paths are below.
  virtual const std::string& Root() const = 0;
};

}  // namespace nookery::interfaces

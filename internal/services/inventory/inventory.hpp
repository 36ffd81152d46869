#pragma once
// The inventory's writes that take more than one statement, each in one unit of work.
//
//   AddPlace / UpdatePlace   a place, refused when its new parent is itself or below it
//   DeletePlace              a place with the things kept directly in it, their rows and files
//   AddThing / UpdateThing   a thing and the link to its place
//   DeleteThing              a thing with its link, images, tag links, reminder and files
//   AddImages                uploaded files of a place or a thing, with their rows
//   DeleteImage              one place or thing image, row then file
//   DeleteTag                a tag and its links to things
//
// Refusals come back as an HttpError with status 400 (an empty text is answered {}); a place,
// parent or thing named by the request that does not exist is such a refusal, with a sentence
// naming it (missing.hpp). Any other error is a storage or file failure, answered 500 with its
// text. A failure before the commit leaves every row as it was; files go only after the commit,
// recorded in the file journal with the rows' deletion so that they go even when the process dies
// right after it.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::services::inventory {

// The roles the writes use; every one outlives the service.
struct Roles {
  const interfaces::UnitOfWork& work;
  const interfaces::PlaceRepository& places;
  const interfaces::PlaceThingRepository& place_things;
  const interfaces::ThingRepository& things;
  const interfaces::TagRepository& tags;
  const interfaces::ThingTagRepository& thing_tags;
  const interfaces::PlaceImageRepository& place_images;
  const interfaces::ThingImageRepository& thing_images;
  const interfaces::ThingNotificationRepository& reminders;
  const interfaces::FileJournalRepository& journal;
  const interfaces::FileRepository& files;
};

enum class ImageOwner { kPlace, kThing };

// A file of an upload with the path it is stored under.
struct Upload {
  std::string path;
  interfaces::UploadedFile file;
};

// A plain value of references: cheap to copy into each handler that uses it.
class Inventory {
 public:
  explicit Inventory(const Roles& roles) : r_(roles) {}

  // The new place's id. Refused when the new place would be its own parent (a client that
  // guesses the next id could ask for that).
  Result<int64_t> AddPlace(const models::AddPlaceRequest& req) const;
  // Without parent the place becomes a root. A new parent is checked and written under the lock
  // of all moves, so no other move can change the ancestry between the check and the write.
  MaybeError UpdatePlace(const models::UpdatePlaceRequest& req) const;
  // Refused ({}) when the place does not exist or still has nested places. Things of other
  // places and the tags themselves are never touched.
  MaybeError DeletePlace(int64_t place_id) const;

  // The new thing's id; an unknown place fails the link insert (400 naming it) and takes the thing
  // row with it.
  Result<int64_t> AddThing(const models::AddThingRequest& thing, int64_t place_id) const;
  // Only what differs is written, so moving a thing leaves its own updated_at alone. Refused with
  // the no-rows text when the thing or its link is missing.
  MaybeError UpdateThing(const models::UpdateThingRequest& thing, int64_t place_id) const;
  // Refused ({}) when no linked thing has that id.
  MaybeError DeleteThing(int64_t thing_id) const;

  // Writes the files (with a thumbnail beside each picture), then the rows in one transaction;
  // on failure no row is left and the files written are removed.
  MaybeError AddImages(ImageOwner owner, int64_t owner_id, std::vector<Upload> uploads) const;
  // Refused ({}) when no image of that kind has that id.
  MaybeError DeleteImage(ImageOwner owner, int64_t image_id) const;

  // Refused ({}) when the tag does not exist; the links go first, in the same transaction.
  MaybeError DeleteTag(int64_t tag_id) const;

 private:
  Roles r_;
};

}  // namespace nookery::services::inventory

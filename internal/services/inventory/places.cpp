#include <string>
#include <vector>

#include "internal/services/files/files.hpp"
#include "internal/services/inventory/inventory.hpp"
#include "internal/services/inventory/missing.hpp"

namespace nookery::services::inventory {

namespace {

constexpr std::string_view kCycle = "a place cannot be put inside itself or inside a place below it";

// What phase 1 of a place's deletion collects: nothing is written meanwhile.
struct Doomed {
  std::vector<models::Image> own_images;
  std::vector<int64_t> thing_ids;
  std::vector<models::Image> images_of_things;
};

// A missing place and one with nested places are both answered 400 with an empty text; other read
// errors pass through unchanged. Things 4 and 7 with two images and one image give thing_ids {4,
// 7} and three entries in images_of_things.
Result<Doomed> Collect(const Roles& r, int64_t place_id) {
  if (auto place = r.places.Get(place_id); !place) {
    if (place.error().is_no_rows()) return std::unexpected(HttpError(400, ""));
    return std::unexpected(place.error());
  }
  auto nested = r.places.GetNestedPlaces(place_id);
  if (!nested) return std::unexpected(nested.error());
  if (!nested->empty()) return std::unexpected(HttpError(400, ""));

  Doomed doomed;
  // With no nested places, the subtree read gives the place's own images only.
  auto own_images = r.place_images.GetByPlaceID(place_id);
  if (!own_images) return std::unexpected(own_images.error());
  doomed.own_images = std::move(*own_images);
  auto kept = r.things.GetByPlaceID(place_id);
  if (!kept) return std::unexpected(kept.error());
  doomed.thing_ids.reserve(kept->size());
  for (const models::Thing& thing : *kept) {
    doomed.thing_ids.push_back(thing.id);
    auto images = r.thing_images.GetByThingID(thing.id);
    if (!images) return std::unexpected(images.error());
    doomed.images_of_things.insert(doomed.images_of_things.end(), images->begin(), images->end());
  }
  return doomed;
}

// Phase 2: dependent rows before their parents, and the files recorded with them.
Result<std::vector<int64_t>> DeleteRows(const Roles& r, int64_t place_id, const Doomed& doomed,
                                        const std::vector<std::string>& paths, db::Transaction& tx) {
  for (const models::Image& image : doomed.own_images) {
    if (auto err = r.place_images.Delete(image.id, &tx)) return std::unexpected(*err);
  }
  for (const models::Image& image : doomed.images_of_things) {
    if (auto err = r.thing_images.Delete(image.id, &tx)) return std::unexpected(*err);
  }
  for (int64_t thing_id : doomed.thing_ids) {
    if (auto err = r.place_things.DeleteThing(thing_id, &tx)) return std::unexpected(*err);
    if (auto err = r.thing_tags.DeleteByThingID(thing_id, &tx)) return std::unexpected(*err);
    if (auto err = r.reminders.Delete(thing_id, &tx)) return std::unexpected(*err);
    if (auto err = r.things.Delete(thing_id, &tx)) return std::unexpected(*err);
  }
  if (auto err = r.places.Delete(place_id, &tx)) return std::unexpected(*err);
  // Recorded through the same transaction, so the entries exist only if the deletion commits.
  // Their ids go back to the caller, which needs them to finish the removals.
  return r.journal.Record(paths, &tx);
}

}  // namespace

Result<int64_t> Inventory::AddPlace(const models::AddPlaceRequest& req) const {
  if (!req.parent_id) return r_.places.Add(req);
  auto tx = r_.work.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto id = r_.places.Add(req, &*tx);
  if (!id) return std::unexpected(MissingParent(id.error(), *req.parent_id));
  // The insert is only kept when the new place did not name itself.
  if (*id == *req.parent_id) return std::unexpected(HttpError(400, std::string(kCycle)));
  if (auto err = tx->Commit()) return std::unexpected(*err);
  return id;
}

MaybeError Inventory::UpdatePlace(const models::UpdatePlaceRequest& req) const {
  if (!req.parent_id) return r_.places.Update(req);
  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  if (auto err = r_.places.LockMoves(&*tx)) return err;
  auto cycle = r_.places.IsSelfOrBelow(*req.parent_id, req.id, &*tx);
  if (!cycle) return cycle.error();
  if (*cycle) return HttpError(400, std::string(kCycle));
  // An unknown id updates no row, so only a known place can fail for its parent.
  if (auto err = r_.places.Update(req, &*tx)) return MissingParent(*err, *req.parent_id);
  return tx->Commit();
}

// An error after the commit concerns the files only; the rows are gone by then.
MaybeError Inventory::DeletePlace(int64_t place_id) const {
  auto doomed = Collect(r_, place_id);
  if (!doomed) return doomed.error();
  std::vector<std::string> paths;
  paths.reserve(doomed->own_images.size() + doomed->images_of_things.size());
  for (const models::Image& image : doomed->own_images) paths.push_back(image.image);
  for (const models::Image& image : doomed->images_of_things) paths.push_back(image.image);

  // Every row in one transaction, which rolls back on any early return.
  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  auto entries = DeleteRows(r_, place_id, *doomed, paths, *tx);
  if (!entries) return entries.error();
  if (auto err = tx->Commit()) return err;
  // Phase 3: the files, only once no row names them any more.
  return files::FinishRemovals(r_.files, r_.journal, paths, *entries);
}

}  // namespace nookery::services::inventory

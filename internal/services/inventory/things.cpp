#include <string>
#include <vector>

#include "internal/services/files/files.hpp"
#include "internal/services/inventory/inventory.hpp"
#include "internal/services/inventory/missing.hpp"

namespace nookery::services::inventory {

Result<int64_t> Inventory::AddThing(const models::AddThingRequest& thing, int64_t place_id) const {
  auto tx = r_.work.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto id = r_.things.Add(thing, &*tx);
  if (!id) return id;
  // The place is not looked up: an unknown one fails the link insert, and the rollback takes the
  // thing row with it.
  if (auto err = r_.place_things.Add(models::AddPlaceThingRequest{.place_id = place_id, .thing_id = *id}, &*tx)) {
    return std::unexpected(MissingPlace(*err, place_id));
  }
  if (auto err = tx->Commit()) return std::unexpected(*err);
  return id;
}

MaybeError Inventory::UpdateThing(const models::UpdateThingRequest& thing, int64_t place_id) const {
  auto stored = r_.things.Get(thing.id);
  if (!stored) return HttpError(400, stored.error().message());
  auto link = r_.place_things.GetByThingID(thing.id);
  if (!link) return HttpError(400, link.error().message());

  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  if (thing.title != stored->title || thing.description != stored->description) {
    if (auto err = r_.things.Update(thing, &*tx)) return err;
  }
  if (place_id != link->place_id) {
    if (auto err = r_.place_things.UpdatePlace({.thing_id = thing.id, .place_id = place_id}, &*tx)) {
      return MissingPlace(*err, place_id);
    }
  }
  return tx->Commit();
}

MaybeError Inventory::DeleteThing(int64_t thing_id) const {
  // The lookup joins the place link, so a thing without one is not found either.
  if (auto thing = r_.things.Get(thing_id); !thing) {
    if (thing.error().is_no_rows()) return HttpError(400, "");
    return thing.error();
  }
  // Read before the transaction: a request never holds one connection while it waits for
  // another, which a full pool would never give.
  auto images = r_.thing_images.GetByThingID(thing_id);
  if (!images) return images.error();

  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  if (auto err = r_.place_things.DeleteThing(thing_id, &*tx)) return err;
  std::vector<std::string> paths;
  paths.reserve(images->size());
  for (const models::Image& image : *images) {
    paths.push_back(image.image);
    if (auto err = r_.thing_images.Delete(image.id, &*tx)) return err;
  }
  if (auto err = r_.thing_tags.DeleteByThingID(thing_id, &*tx)) return err;
  if (auto err = r_.reminders.Delete(thing_id, &*tx)) return err;
  if (auto err = r_.things.Delete(thing_id, &*tx)) return err;
  auto entries = r_.journal.Record(paths, &*tx);
  if (!entries) return entries.error();
  if (auto err = tx->Commit()) return err;
  return files::FinishRemovals(r_.files, r_.journal, paths, *entries);
}

}  // namespace nookery::services::inventory

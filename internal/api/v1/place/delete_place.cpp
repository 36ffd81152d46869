#include <string>
#include <vector>

#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/place/place.hpp"
#include "internal/dto/errors.hpp"
#include "internal/services/files/files.hpp"

namespace nookery::api::v1::place {

http::Handler DeletePlaceHandler(const interfaces::ServiceProvider& container) {
  return [container = &container](http::Context& ctx) -> MaybeError {
    auto place_id = common::PathId(ctx, "placeId");
    if (!place_id) return place_id.error();

    const interfaces::PlaceRepository& places = container->GetPlaceRepository();
    const interfaces::PlaceImageRepository& place_images = container->GetPlaceImageRepository();
    const interfaces::ThingImageRepository& thing_images = container->GetThingImageRepository();
    const interfaces::ThingRepository& things = container->GetThingRepository();

    // Phase 1: checks and collection; nothing is written.
    if (auto place = places.Get(*place_id); !place) {
      if (place.error().is_no_rows()) return HttpError(400, "");
      return common::Failed(place.error());
    }
    auto nested = places.GetNestedPlaces(*place_id);
    if (!nested) return common::Failed(nested.error());
    if (!nested->empty()) return HttpError(400, "");

    // With no nested places, the subtree read gives the place's own images only.
    auto own_images = place_images.GetByPlaceID(*place_id);
    if (!own_images) return common::Failed(own_images.error());
    auto kept = things.GetByPlaceID(*place_id);
    if (!kept) return common::Failed(kept.error());
    std::vector<int64_t> thing_ids;
    std::vector<models::Image> images_of_things;
    thing_ids.reserve(kept->size());
    for (const models::Thing& thing : *kept) {
      thing_ids.push_back(thing.ID);
      auto images = thing_images.GetByThingID(thing.ID);
      if (!images) return common::Failed(images.error());
      images_of_things.insert(images_of_things.end(), images->begin(), images->end());
    }

    // Phase 2: every row in one transaction, which rolls back on any early return below.
    auto tx = places.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return common::Failed(tx.error());
    std::vector<std::string> own_paths;
    own_paths.reserve(own_images->size());
    for (const models::Image& image : *own_images) {
      own_paths.push_back(image.Image);
      if (auto err = place_images.Delete(image.ID, &*tx)) return common::Failed(*err);
    }
    for (const models::Image& image : images_of_things) {
      if (auto err = thing_images.Delete(image.ID, &*tx)) return common::Failed(*err);
    }
    const interfaces::PlaceThingRepository& links = container->GetPlaceThingRepository();
    const interfaces::ThingTagRepository& thing_tags = container->GetThingTagRepository();
    const interfaces::ThingNotificationRepository& reminders = container->GetThingNotificationRepository();
    for (int64_t thing_id : thing_ids) {
      if (auto err = links.DeleteThing(thing_id, &*tx)) return common::Failed(*err);
      if (auto err = thing_tags.DeleteByThingID(thing_id, &*tx)) return common::Failed(*err);
      if (auto err = reminders.Delete(thing_id, &*tx)) return common::Failed(*err);
      if (auto err = things.Delete(thing_id, &*tx)) return common::Failed(*err);
    }
    if (auto err = places.Delete(*place_id, &*tx)) return common::Failed(*err);
    // The files to remove are recorded with the deletion, so they go even when this process dies
    // right after the commit.
    std::vector<std::string> paths = std::move(own_paths);
    for (const models::Image& image : images_of_things) paths.push_back(image.Image);
    const interfaces::FileJournalRepository& journal = container->GetFileJournalRepository();
    auto entries = journal.Record(paths, &*tx);
    if (!entries) return common::Failed(entries.error());
    if (auto err = places.CommitTx(&*tx)) return common::Failed(*err);

    // Phase 3: the files, only once no row names them any more.
    if (auto err = services::files::FinishRemovals(container->GetFileRepository(), journal, paths, *entries)) {
      return common::Failed(*err);
    }
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::place

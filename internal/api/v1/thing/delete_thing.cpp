#include "internal/api/v1/thing/delete_thing.hpp"

#include <string>
#include <vector>

#include "internal/helpers/path_id.hpp"
#include "internal/dto/errors.hpp"
#include "internal/services/files/files.hpp"

namespace nookery::api::v1::thing {

http::Handler DeleteThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto thing_id = helpers::ReadPathID(ctx, "thingId");
    if (!thing_id) return thing_id.error();

    const interfaces::ThingRepository& things = container->GetThingRepository();
    // The lookup joins the place link, so a thing without one is not found either.
    if (auto thing = things.Get(*thing_id); !thing) {
      if (thing.error().is_no_rows()) return HttpError(400, "");
      return HttpError(500, thing.error().message());
    }

    // Read before the transaction: a request never holds one connection while it waits for
    // another, which a full pool would never give.
    const interfaces::ThingImageRepository& thing_images = container->GetThingImageRepository();
    auto images = thing_images.GetByThingID(*thing_id);
    if (!images) return HttpError(500, images.error().message());

    // One transaction for every row; it rolls back on any early return below.
    auto tx = things.BeginTx(db::IsolationLevel::ReadCommitted);
    if (!tx) return HttpError(500, tx.error().message());
    if (auto err = container->GetPlaceThingRepository().DeleteThing(*thing_id, &*tx)) {
      return HttpError(500, err->message());
    }
    std::vector<std::string> paths;
    paths.reserve(images->size());
    for (const models::Image& image : *images) {
      paths.push_back(image.Image);
      if (auto err = thing_images.Delete(image.ID, &*tx)) return HttpError(500, err->message());
    }
    if (auto err = container->GetThingTagRepository().DeleteByThingID(*thing_id, &*tx)) {
      return HttpError(500, err->message());
    }
    if (auto err = container->GetThingNotificationRepository().Delete(*thing_id, &*tx)) {
      return HttpError(500, err->message());
    }
    if (auto err = things.Delete(*thing_id, &*tx)) return HttpError(500, err->message());
    // Recorded with the deletion, so the files go even when this process dies after the commit.
    const interfaces::FileJournalRepository& journal = container->GetFileJournalRepository();
    auto entries = journal.Record(paths, &*tx);
    if (!entries) return HttpError(500, entries.error().message());
    if (auto err = things.CommitTx(&*tx)) return HttpError(500, err->message());

    // The files go only once no row names them any more.
    if (auto err = services::files::FinishRemovals(container->GetFileRepository(), journal, paths, *entries)) {
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::thing

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/errors.hpp"
#include "internal/services/files/files.hpp"

namespace nookery::api::v1::image {

namespace {

// Both image tables have the same shape; only the repository differs.
template <typename Repository>
MaybeError DeleteImage(http::Context& ctx, const Repository& images, const interfaces::FileRepository& files,
                       const interfaces::FileJournalRepository& journal) {
  auto id = helpers::ReadPathID(ctx, "imageId");
  if (!id) return id.error();
  auto image = images.Get(*id);
  if (!image) {
    if (image.error().is_no_rows()) return HttpError(400, "");
    return HttpError(500, image.error().message());
  }
  // Row first: a file left behind by a failed removal is harmless, a row naming a lost file is not.
  // The file is recorded with the row's deletion, so it goes even if this process dies next.
  auto tx = images.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return HttpError(500, tx.error().message());
  if (auto err = images.Delete(*id, &*tx)) return HttpError(500, err->message());
  const std::vector<std::string> paths{image->Image};
  auto entries = journal.Record(paths, &*tx);
  if (!entries) return HttpError(500, entries.error().message());
  if (auto err = images.CommitTx(&*tx)) return HttpError(500, err->message());
  if (auto err = services::files::FinishRemovals(files, journal, paths, *entries)) {
    return HttpError(500, err->message());
  }
  ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
  return std::nullopt;
}

}  // namespace

http::Handler DeletePlaceImageHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    return DeleteImage(ctx, container->GetPlaceImageRepository(), container->GetFileRepository(),
                       container->GetFileJournalRepository());
  };
}

http::Handler DeleteThingImageHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    return DeleteImage(ctx, container->GetThingImageRepository(), container->GetFileRepository(),
                       container->GetFileJournalRepository());
  };
}

}  // namespace nookery::api::v1::image

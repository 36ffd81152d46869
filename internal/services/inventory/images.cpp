#include <string>
#include <vector>

#include "internal/services/files/files.hpp"
#include "internal/services/files/thumbnail.hpp"
#include "internal/services/inventory/inventory.hpp"
#include "internal/services/inventory/missing.hpp"

namespace nookery::services::inventory {

namespace {

// Removes what a failed upload wrote (files and thumbnails), so that no file is left that no row
// names. A removal that fails is not reported over the error that made the upload fail: the
// journal entries then stay, and the sweep finishes them.
void Abandon(const Roles& r, const std::vector<std::string>& paths, const std::vector<int64_t>& entries) {
  (void)files::FinishRemovals(r.files, r.journal, paths, entries);
}

// The rows, and the end of the upload's journal entries, in one transaction: either the rows are
// there and the files stay, or neither.
MaybeError AddRows(const Roles& r, ImageOwner owner, int64_t owner_id, const std::vector<std::string>& paths,
                   const std::vector<int64_t>& entries) {
  auto tx = r.work.Begin();
  if (!tx) return tx.error();
  for (const std::string& path : paths) {
    if (owner == ImageOwner::kThing) {
      if (auto err = r.thing_images.Add({owner_id, path}, &*tx)) return MissingThing(*err, owner_id);
    } else if (auto err = r.place_images.Add({owner_id, path}, &*tx)) {
      return MissingPlace(*err, owner_id);
    }
  }
  auto dropped = r.journal.Drop(entries, &*tx);
  if (!dropped) return dropped.error();
  // An entry already gone was finished by a sweep, which may have removed its file.
  if (*dropped != static_cast<int64_t>(entries.size())) return Error("the upload was interrupted; send it again");
  return tx->Commit();
}

}  // namespace

MaybeError Inventory::AddImages(ImageOwner owner, int64_t owner_id, std::vector<Upload> uploads) const {
  std::vector<std::string> paths;
  paths.reserve(uploads.size());
  for (const Upload& upload : uploads) paths.push_back(upload.path);
  // Recorded before any file is written: should this process die before the rows are committed,
  // the sweep removes what it wrote.
  auto entries = r_.journal.Record(paths);
  if (!entries) return entries.error();
  for (Upload& upload : uploads) {
    if (auto err = r_.files.Save(upload.file, upload.path)) {
      Abandon(r_, paths, *entries);
      return err;
    }
    // The original is kept whatever happens to its thumbnail; a file that is no picture has none.
    if (auto thumbnail = files::MakeThumbnail(upload.file.content)) {
      (void)r_.files.Save({.filename = {}, .content = std::move(*thumbnail)}, files::ThumbnailPath(upload.path));
    }
  }
  if (auto err = AddRows(r_, owner, owner_id, paths, *entries)) {
    Abandon(r_, paths, *entries);
    return err;
  }
  return std::nullopt;
}

MaybeError Inventory::DeleteImage(ImageOwner owner, int64_t image_id) const {
  auto image = owner == ImageOwner::kThing ? r_.thing_images.Get(image_id) : r_.place_images.Get(image_id);
  if (!image) {
    if (image.error().is_no_rows()) return HttpError(400, "");
    return image.error();
  }
  // Row first: a file left behind by a failed removal is harmless, a row naming a lost file is not.
  auto tx = r_.work.Begin();
  if (!tx) return tx.error();
  MaybeError err = owner == ImageOwner::kThing ? r_.thing_images.Delete(image_id, &*tx)
                                               : r_.place_images.Delete(image_id, &*tx);
  if (err) return err;
  const std::vector<std::string> paths{image->image};
  auto entries = r_.journal.Record(paths, &*tx);
  if (!entries) return entries.error();
  if (auto commit = tx->Commit()) return commit;
  return files::FinishRemovals(r_.files, r_.journal, paths, *entries);
}

}  // namespace nookery::services::inventory

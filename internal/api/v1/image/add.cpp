#include <vector>

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/errors.hpp"
#include "internal/helpers/random.hpp"
#include "internal/multipart/multipart.hpp"
#include "internal/services/files/files.hpp"
#include "internal/services/files/thumbnail.hpp"

namespace nookery::api::v1::image {

namespace {

constexpr std::string_view kFilesField = "files";
constexpr std::size_t kRandomLength = 10;

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An owner field's first value; absent means 0.
Result<int64_t> OwnerField(const multipart::Form& form, std::string_view name) {
  auto value = form.Value(name);
  if (!value) return 0;
  if (HasNul(*value)) {
    return std::unexpected(Error("the field \"" + std::string(name) + "\" must not contain a NUL character"));
  }
  return ParseDecimal(*value);
}

enum class Owner { kThing, kPlace };

// Removes what a failed upload wrote (files and thumbnails), so that no file is left that no row
// names. A removal that fails is not reported over the error that made the upload fail: the
// journal entries then stay, and the sweep finishes them.
void Abandon(const interfaces::FileRepository& files, const interfaces::FileJournalRepository& journal,
             const std::vector<std::string>& paths, const std::vector<int64_t>& entries) {
  (void)services::files::FinishRemovals(files, journal, paths, entries);
}

// The rows, and the end of the upload's journal entries, in one transaction: either the rows are
// there and the files stay, or neither.
template <typename Repository, typename AddRequest>
MaybeError AddRows(const Repository& repo, const interfaces::FileJournalRepository& journal, int64_t owner_id,
                   const std::vector<std::string>& paths, const std::vector<int64_t>& entries) {
  auto tx = repo.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return tx.error();
  for (const std::string& path : paths) {
    if (auto err = repo.Add(AddRequest{owner_id, path}, &*tx)) return err;
  }
  auto dropped = journal.Drop(entries, &*tx);
  if (!dropped) return dropped.error();
  // An entry already gone was finished by a sweep, which may have removed its file.
  if (*dropped != static_cast<int64_t>(entries.size())) return Error("the upload was interrupted; send it again");
  // Left uncommitted on any failure above, the transaction rolls back as it goes out of scope.
  return repo.CommitTx(&*tx);
}

}  // namespace

http::Handler AddImageHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    const http::Request& request = ctx.request();
    auto form = multipart::ReadForm(request.headers.Get("Content-Type").value_or(""), request.body);
    if (!form) return HttpError(400, form.error().message());

    auto place_id = OwnerField(*form, "place_id");
    if (!place_id) return HttpError(400, place_id.error().message());
    auto thing_id = OwnerField(*form, "thing_id");
    if (!thing_id) return HttpError(400, thing_id.error().message());

    std::vector<multipart::FilePart*> parts;
    for (multipart::FilePart& part : form->files()) {
      if (part.field != kFilesField) continue;
      // The name would reach the file system cut at the NUL.
      if (HasNul(part.filename)) return HttpError(400, "a file name must not contain a NUL character");
      parts.push_back(&part);
    }

    // Decided before anything is written, so a refused upload leaves no file behind.
    Owner owner;
    int64_t owner_id;
    if (parts.empty()) return HttpError(400, "");
    if (*thing_id > 0) {
      owner = Owner::kThing, owner_id = *thing_id;
    } else if (*place_id != 0 || *thing_id < 0) {
      owner = Owner::kPlace, owner_id = *place_id;
    } else {
      return HttpError(400, "");
    }

    const interfaces::FileRepository& files = container->GetFileRepository();
    const interfaces::FileJournalRepository& journal = container->GetFileJournalRepository();
    const std::string upload_time = UploadTimeText(std::chrono::system_clock::now());
    std::vector<std::string> paths;
    paths.reserve(parts.size());
    for (multipart::FilePart* part : parts) {
      paths.push_back(StoredPath(upload_time, helpers::GenerateRandomString(kRandomLength), part->filename));
    }
    // Recorded before any file is written: should this process die before the rows are
    // committed, the sweep removes what it wrote.
    auto entries = journal.Record(paths);
    if (!entries) return HttpError(500, entries.error().message());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      interfaces::UploadedFile file{.filename = std::move(parts[i]->filename), .content = std::move(parts[i]->content)};
      if (auto err = files.Save(file, paths[i])) {
        Abandon(files, journal, paths, *entries);
        return HttpError(500, err->message());
      }
      // The original is kept whatever happens to its thumbnail; a file that is no picture has none.
      if (auto thumbnail = services::files::MakeThumbnail(file.content)) {
        (void)files.Save({.filename = {}, .content = std::move(*thumbnail)}, services::files::ThumbnailPath(paths[i]));
      }
    }

    MaybeError err = owner == Owner::kThing
                         ? AddRows<interfaces::ThingImageRepository, models::AddThingImageRequest>(
                               container->GetThingImageRepository(), journal, owner_id, paths, *entries)
                         : AddRows<interfaces::PlaceImageRepository, models::AddPlaceImageRequest>(
                               container->GetPlaceImageRepository(), journal, owner_id, paths, *entries);
    if (err) {
      Abandon(files, journal, paths, *entries);
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::image

#include <vector>

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/errors.hpp"
#include "internal/helpers/random.hpp"
#include "internal/multipart/multipart.hpp"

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

// Removes what a failed upload wrote, so that no file is left that no row names. A removal that
// fails is not reported over the error that made the upload fail.
void RemoveSaved(const interfaces::FileRepository& files, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) (void)files.Delete(path);
}

template <typename Repository, typename AddRequest>
MaybeError AddRows(const Repository& repo, int64_t owner_id, const std::vector<std::string>& paths) {
  auto tx = repo.BeginTx(db::IsolationLevel::ReadCommitted);
  if (!tx) return tx.error();
  for (const std::string& path : paths) {
    if (auto err = repo.Add(AddRequest{owner_id, path}, &*tx)) return err;
  }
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
    const std::string upload_time = UploadTimeText(std::chrono::system_clock::now());
    std::vector<std::string> paths;
    paths.reserve(parts.size());
    for (multipart::FilePart* part : parts) {
      std::string path = StoredPath(upload_time, helpers::GenerateRandomString(kRandomLength), part->filename);
      interfaces::UploadedFile file{.filename = std::move(part->filename), .content = std::move(part->content)};
      if (auto err = files.Save(file, path)) {
        RemoveSaved(files, paths);
        return HttpError(500, err->message());
      }
      paths.push_back(std::move(path));
    }

    MaybeError err = owner == Owner::kThing
                         ? AddRows<interfaces::ThingImageRepository, models::AddThingImageRequest>(
                               container->GetThingImageRepository(), owner_id, paths)
                         : AddRows<interfaces::PlaceImageRepository, models::AddPlaceImageRequest>(
                               container->GetPlaceImageRepository(), owner_id, paths);
    if (err) {
      RemoveSaved(files, paths);
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::image

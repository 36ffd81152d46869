#include <optional>
#include <string>

#include <fmt/format.h>
#include <utility>
#include <vector>

#include "internal/api/v1/image/image.hpp"
#include "internal/dto/errors.hpp"
#include "internal/core/random.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/multipart/multipart.hpp"
#include "internal/services/files/thumbnail.hpp"

namespace nookery::api::v1::image {

namespace {

using services::inventory::ImageOwner;
using services::inventory::Upload;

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

struct Request {
  ImageOwner owner = ImageOwner::kPlace;
  int64_t owner_id = 0;
  std::vector<Upload> uploads;
};

using OwnerId = std::optional<std::pair<ImageOwner, int64_t>>;

// The owner named by the form: a positive thing_id wins, then any place_id (or a negative
// thing_id, which names place 0); nothing when neither does.
Result<OwnerId> OwnerOf(const multipart::Form& form) {
  // Both fields are parsed before either is used, so a malformed place_id refuses the upload even
  // when thing_id is valid.
  auto place_id = OwnerField(form, "place_id");
  if (!place_id) return std::unexpected(HttpError(400, place_id.error().message()));
  auto thing_id = OwnerField(form, "thing_id");
  if (!thing_id) return std::unexpected(HttpError(400, thing_id.error().message()));
  // With place_id=3, a thing_id of 7 gives thing 7, while a thing_id of -1 gives place 3; when
  // both are 0 or absent, no owner is returned.
  if (*thing_id > 0) return OwnerId{{ImageOwner::kThing, *thing_id}};
  if (*place_id != 0 || *thing_id < 0) return OwnerId{{ImageOwner::kPlace, *place_id}};
  return OwnerId{};
}

// A photo's size is read from its header: one too large is refused before any of it is decoded.
MaybeError RefuseHuge(const multipart::FilePart& part, int64_t max_megapixels) {
  auto pixels = services::files::PixelCount(part.content);
  if (!pixels || *pixels <= max_megapixels * 1'000'000) return std::nullopt;
  const std::string name = part.filename.empty() ? std::string("a photo") : "\"" + part.filename + "\"";
  return HttpError(400, fmt::format("The photo {} has {} megapixels; photos of at most {} megapixels are accepted.",
                                    name, (*pixels + 999'999) / 1'000'000, max_megapixels));
}

// Everything is decided before anything is written, so a refused upload leaves no file behind.
Result<Request> ReadRequest(const http::Request& request, int64_t max_megapixels) {
  auto form = multipart::ReadForm(request.headers.Get("Content-Type").value_or(""), request.body);
  if (!form) return std::unexpected(HttpError(400, form.error().message()));
  auto owner = OwnerOf(*form);
  if (!owner) return std::unexpected(owner.error());
  std::vector<multipart::FilePart*> parts;
  for (multipart::FilePart& part : form->files()) {
    if (part.field != kFilesField) continue;
    // The name would reach the file system cut at the NUL.
    if (HasNul(part.filename)) return std::unexpected(HttpError(400, "a file name must not contain a NUL character"));
    if (auto huge = RefuseHuge(part, max_megapixels)) return std::unexpected(std::move(*huge));
    parts.push_back(&part);
  }
  if (parts.empty() || !*owner) return std::unexpected(HttpError(400, ""));

  Request out{.owner = (*owner)->first, .owner_id = (*owner)->second, .uploads = {}};
  const std::string upload_time = UploadTimeText(std::chrono::system_clock::now());
  out.uploads.reserve(parts.size());
  for (multipart::FilePart* part : parts) {
    std::string path = StoredPath(upload_time, GenerateRandomString(kRandomLength), part->filename);
    out.uploads.push_back({std::move(path), {.filename = std::move(part->filename), .content = std::move(part->content)}});
  }
  return out;
}

}  // namespace

http::Handler AddImageHandler(services::inventory::Inventory inventory, const interfaces::Env& env) {
  return [inventory, max_megapixels = env.GetImageMaxMegapixels()](http::Context& ctx) -> MaybeError {
    auto req = ReadRequest(ctx.request(), max_megapixels);
    if (!req) return req.error();
    if (auto err = inventory.AddImages(req->owner, req->owner_id, std::move(req->uploads))) {
      return common::Reply(*err);
    }
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::image

#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/tag/tag.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::tag {

namespace {

struct Pair {
  int64_t tag_id = 0;
  int64_t thing_id = 0;
  models::Tag tag;
};

// Both path values (tag first), then both records: a missing tag or thing is 400 {}. A thing
// without a place link reads as missing, like everywhere else.
Result<Pair> ReadPair(const interfaces::ServiceProvider& container, const http::Context& ctx) {
  auto tag_id = helpers::ReadPathID(ctx, "tagId");
  if (!tag_id) return std::unexpected(tag_id.error());
  auto thing_id = helpers::ReadPathID(ctx, "thingId");
  if (!thing_id) return std::unexpected(thing_id.error());

  auto tag = container.GetTagRepository().Get(*tag_id);
  if (!tag) {
    if (tag.error().is_no_rows()) return std::unexpected(HttpError(400, ""));
    return std::unexpected(HttpError(500, tag.error().message()));
  }
  if (auto thing = container.GetThingRepository().Get(*thing_id); !thing) {
    if (thing.error().is_no_rows()) return std::unexpected(HttpError(400, ""));
    return std::unexpected(HttpError(500, thing.error().message()));
  }
  return Pair{*tag_id, *thing_id, std::move(*tag)};
}

}  // namespace

http::Handler AddThingTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto pair = ReadPair(*container, ctx);
    if (!pair) return pair.error();
    if (auto err = container->GetThingTagRepository().Add(
            models::AddThingTagRequest{.ThingID = pair->thing_id, .TagID = pair->tag_id})) {
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToTagResponseDTO(helpers::ApplyLocation(ctx, pair->tag))));
    return std::nullopt;
  };
}

http::Handler DeleteThingTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto pair = ReadPair(*container, ctx);
    if (!pair) return pair.error();
    if (auto err = container->GetThingTagRepository().Delete(
            models::DeleteThingTagRequest{.ThingID = pair->thing_id, .TagID = pair->tag_id})) {
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::tag

#include "internal/helpers/path_id.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/inventory.hpp"

namespace nookery::api::v1::thing {

http::Handler GetThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "thingId");
    if (!id) return id.error();
    auto thing = container->GetThingRepository().Get(*id);
    if (!thing) {
      if (thing.error().is_no_rows()) return HttpError(404, "");
      return HttpError(500, thing.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToThingResponseDTO(helpers::ApplyLocation(ctx, *thing))));
    return std::nullopt;
  };
}

// Neither the place nor its existence is checked: an unknown place has no things.
http::Handler GetPlaceThingsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "placeId");
    if (!id) return id.error();
    auto things = container->GetThingRepository().GetAllByPlaceID(*id);
    if (!things) return HttpError(500, things.error().message());
    auto tags = container->GetThingTagRepository().GetByPlaceID(*id);
    if (!tags) return HttpError(500, tags.error().message());
    dto::ThingsExtResponse body{mappers::ConvertToThingsExtResponseDTO(helpers::ApplyLocation(ctx, *things),
                                                                       helpers::ApplyLocation(ctx, *tags))};
    ctx.Json(200, dto::ToJson(body));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::thing

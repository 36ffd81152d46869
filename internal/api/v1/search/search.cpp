#include "internal/api/v1/search/search.hpp"

#include "internal/dto/search.hpp"
#include "internal/helpers/path_id.hpp"

namespace nookery::api::v1::search {

http::Handler SearchHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto query = ReadSearchQuery(ctx.request().query);
    if (!query) return query.error();
    auto result = container->GetSearchRepository().Search(*query);
    if (!result) return HttpError(500, result.error().message());
    ctx.Json(200, dto::SearchResultJson(*result));
    return std::nullopt;
  };
}

http::Handler GetTagThingsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto tag_id = helpers::ReadPathID(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto things = container->GetSearchRepository().GetTagThings(*tag_id);
    if (!things) {
      if (things.error().is_no_rows()) return HttpError(404, "");
      return HttpError(500, things.error().message());
    }
    ctx.Json(200, dto::SearchThingsJson(*things));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::search

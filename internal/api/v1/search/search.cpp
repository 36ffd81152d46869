/*
 * Serves the text search and the list of one tag's things. SearchHandler leaves checking the query
 * string to ReadSearchQuery, whose errors already carry their status and are returned unchanged,
 * and hands the resulting model to the repository.
 */
#include "internal/api/v1/search/search.hpp"

#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/search.hpp"

namespace nookery::api::v1::search {

http::Handler SearchHandler(const interfaces::SearchRepository& search) {
  return [&search](http::Context& ctx) -> MaybeError {
    auto query = ReadSearchQuery(ctx.request().query);
    if (!query) return query.error();
    auto result = search.Search(*query);
    if (!result) return common::Failed(result.error());
    // The DTO function gives the finished JSON body, so it is written directly with its status.
    ctx.Json(200, dto::SearchResultJson(*result));
    return std::nullopt;
  };
}

http::Handler GetTagThingsHandler(const interfaces::SearchRepository& search) {
  return [&search](http::Context& ctx) -> MaybeError {
    auto tag_id = common::PathId(ctx, "tagId");
    if (!tag_id) return tag_id.error();
    auto things = search.GetTagThings(*tag_id);
    if (!things) return common::NotFound(things.error());
    ctx.Json(200, dto::SearchThingsJson(*things));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::search

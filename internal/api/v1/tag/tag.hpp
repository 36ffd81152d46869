#pragma once
// Tags and their attachment to things. Each factory takes the container once, at route
// registration; the handler fetches its repositories from it on use.
//
//   GET    /api/v1/tags                               GetTagsHandler         all tags, by title
//   GET    /api/v1/tags/:tagId<int>                   GetTagHandler          404 {} when missing
//   GET    /api/v1/tags/thing/:thingId<int>           GetThingTagsHandler    the thing's tags, by title
//   POST   /api/v1/tags                               AddTagHandler          the new tag
//   POST   /api/v1/tags/:tagId<int>/thing/:thingId<int>   AddThingTagHandler     attach; the tag itself
//   PUT    /api/v1/tags/:tagId<int>                   UpdateTagHandler       the changed tag
//   DELETE /api/v1/tags/:tagId<int>                   DeleteTagHandler       links first, then the tag
//   DELETE /api/v1/tags/:tagId<int>/thing/:thingId<int>   DeleteThingTagHandler  detach
//
// Delete, attach and detach answer 400 {} when the tag or the thing does not exist.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::tag {

http::Handler GetTagsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler GetTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// The thing is not looked up: an unknown thing simply has no tags.
http::Handler GetThingTagsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler AddTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// A second attachment of the same pair is refused by the link table's key (500 with its text).
http::Handler AddThingTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// A tag that does not exist is not created: the read after the update fails with 500.
http::Handler UpdateTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler DeleteTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// Detaching a tag the thing does not carry is no error.
http::Handler DeleteThingTagHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::tag

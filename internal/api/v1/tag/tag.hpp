#pragma once
// Tags and their attachment to things.
//
//   GET    /api/v1/tags                                   GetTagsHandler         all tags, by title
//   GET    /api/v1/tags/:tagId<int>                       GetTagHandler          404 {} when missing
//   GET    /api/v1/tags/thing/:thingId<int>               GetThingTagsHandler    the thing's tags, by title
//   POST   /api/v1/tags                                   AddTagHandler          the new tag
//   POST   /api/v1/tags/:tagId<int>/thing/:thingId<int>   AddThingTagHandler     attach; the tag itself
//   PUT    /api/v1/tags/:tagId<int>                       UpdateTagHandler       the changed tag
//   DELETE /api/v1/tags/:tagId<int>                       DeleteTagHandler       links first, then the tag
//   DELETE /api/v1/tags/:tagId<int>/thing/:thingId<int>   DeleteThingTagHandler  detach
//
// Delete, attach and detach answer 400 {} when the tag or the thing does not exist.

#include "internal/http/message.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/services/inventory/inventory.hpp"

namespace nookery::api::v1::tag {

http::Handler GetTagsHandler(const interfaces::TagRepository& tags);
http::Handler GetTagHandler(const interfaces::TagRepository& tags);
// The thing is not looked up: an unknown thing simply has no tags.
http::Handler GetThingTagsHandler(const interfaces::TagRepository& tags);
http::Handler AddTagHandler(const interfaces::TagRepository& tags);
// A second attachment of the same pair is refused with 409 and a sentence.
http::Handler AddThingTagHandler(const interfaces::TagRepository& tags, const interfaces::ThingRepository& things,
                                 const interfaces::ThingTagRepository& thing_tags);
// A tag that does not exist is not created: 404 with the no-rows text.
http::Handler UpdateTagHandler(const interfaces::TagRepository& tags);
http::Handler DeleteTagHandler(services::inventory::Inventory inventory);
// Detaching a tag the thing does not carry is no error.
http::Handler DeleteThingTagHandler(const interfaces::TagRepository& tags, const interfaces::ThingRepository& things,
                                    const interfaces::ThingTagRepository& thing_tags);

}  // namespace nookery::api::v1::tag

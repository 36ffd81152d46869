#pragma once
// Thing endpoints, behind the token guard.
//
//   GET    /api/v1/things/:thingId<int>        GetThingHandler        one thing; 404 {} when absent
//   GET    /api/v1/things/search/:search       SearchThingHandler     title/description contains the text
//   GET    /api/v1/things/place/:placeId<int>  GetPlaceThingsHandler  things of the subtree, with tags
//   POST   /api/v1/things                      AddThingHandler        thing and place link in one transaction
//   PUT    /api/v1/things/:thingId<int>        UpdateThingHandler     writes only what changed, in one transaction
//   DELETE /api/v1/things/:thingId<int>        DeleteThingHandler     the thing with its link, images, tag
//                                                                     links and reminder, then its files

#include <optional>
#include <string>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/services/inventory/inventory.hpp"

namespace nookery::api::v1::thing {

http::Handler GetThingHandler(const interfaces::ThingRepository& things);
// 400 {} unless the decoded text is only Latin letters, Cyrillic А..я, digits and spaces and
// keeps at least 3 code points once trimmed.
http::Handler SearchThingHandler(const interfaces::ThingRepository& things);
http::Handler GetPlaceThingsHandler(const interfaces::ThingRepository& things,
                                    const interfaces::ThingTagRepository& thing_tags);
http::Handler AddThingHandler(services::inventory::Inventory inventory, const interfaces::ThingRepository& things);
// 400 with the no-rows text when the thing or its place link is missing.
http::Handler UpdateThingHandler(services::inventory::Inventory inventory, const interfaces::ThingRepository& things);
// 200 {}; 400 {} when no linked thing has that identifier; 500 with the error's text for a
// storage or file failure (a failure before the commit leaves every row in place).
http::Handler DeleteThingHandler(services::inventory::Inventory inventory);

// Query-component decoding of a path value: %XX is that byte, + is a space; a malformed escape
// gives the empty text.
std::string DecodeSearchText(std::string_view raw);
// The text to search for, or nothing when the decoded text is not acceptable.
std::optional<std::string> SearchTextFromPath(std::string_view raw);

}  // namespace nookery::api::v1::thing

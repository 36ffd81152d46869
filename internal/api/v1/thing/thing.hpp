#pragma once
// Thing endpoints, behind the token guard. Deleting a thing lives in delete_thing.hpp.
//
//   GET  /api/v1/things/:thingId<int>          GetThingHandler        one thing; 404 {} when absent
//   GET  /api/v1/things/search/:search         SearchThingHandler     title/description contains the text
//   GET  /api/v1/things/place/:placeId<int>    GetPlaceThingsHandler  things of the subtree, with tags
//   POST /api/v1/things                        AddThingHandler        thing and place link in one transaction
//   PUT  /api/v1/things/:thingId<int>          UpdateThingHandler     writes only what changed, in one transaction

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::thing {

http::Handler GetThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// 400 {} unless the decoded text is only Latin letters, Cyrillic А..я, digits and spaces and
// keeps at least 3 code points once trimmed.
http::Handler SearchThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler GetPlaceThingsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler AddThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler UpdateThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

// Query-component decoding of a path value: %XX is that byte, + is a space; a malformed escape
// gives the empty text.
std::string DecodeSearchText(std::string_view raw);
// The text to search for, or nothing when the decoded text is not acceptable.
std::optional<std::string> SearchTextFromPath(std::string_view raw);

}  // namespace nookery::api::v1::thing

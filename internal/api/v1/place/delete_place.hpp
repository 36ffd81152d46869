#pragma once
// DELETE /api/v1/places/:placeId<int>: the place with everything kept directly in it.
//
// Three phases: checks and collection (nothing written); every row in one read-committed
// transaction, dependent rows before their parents (image rows, then per thing its place link,
// tag links, reminder and the thing, then the place); after the commit, the image files. Tags
// themselves and things of other places are never touched.
//
// 200 {}; 400 {} when the place does not exist or still has nested places; 500 with the error's
// text for a storage or file failure (a failure before the commit leaves every row in place).

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::place {

http::Handler DeletePlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::place

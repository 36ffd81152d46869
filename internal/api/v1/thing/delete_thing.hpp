#pragma once
// DELETE /api/v1/things/:thingId<int>: the thing with its place link, images, tag links and
// reminder.
//
// Every row goes in one read-committed transaction, the rows that point to the thing before the
// thing itself; the image files are removed only after the commit. The tags themselves, the
// thing's place and other things are never touched.
//
// 200 {}; 400 {} when no linked thing has that identifier; 500 with the error's text for a
// storage or file failure (a failure before the commit leaves every row in place).

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::thing {

http::Handler DeleteThingHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::thing

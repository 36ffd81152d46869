/*
 * Looks up the zone's offset at the instant itself, floored to whole seconds; without a zone, the
 * fixed offset answers.
 */
#include "internal/core/instant.hpp"

#include <date/tz.h>

namespace nookery {

std::chrono::seconds Instant::Offset() const {
  if (zone_ == nullptr) return fixed_offset_;
  auto seconds = std::chrono::floor<std::chrono::seconds>(utc_);
  return zone_->get_info(date::sys_seconds{seconds.time_since_epoch()}).offset;
}

}  // namespace nookery

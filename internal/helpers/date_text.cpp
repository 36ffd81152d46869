#include "internal/helpers/date_text.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace nookery::helpers {

std::string FormatDateText(const Instant& instant) {
  // Flooring (not truncating) keeps dates before 1970 on the right second and day.
  const auto wall = date::floor<std::chrono::seconds>(instant.WallClock());
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> tod{wall - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

}  // namespace nookery::helpers

#pragma once
// The text of the daily reminder digest: what is due today or overdue, and what comes in the
// next days, as plain text and as HTML.

#include <optional>
#include <string>
#include <vector>

#include "internal/core/instant.hpp"
#include "internal/models/details.hpp"

namespace date {
class time_zone;
}

namespace nookery::reminders {

inline constexpr int kDigestDaysAhead = 7;

struct DigestMail {
  std::string subject;
  std::string text;
  std::string html;
};

// `reminders` are those dated before the end of the window, soonest first; those before
// `end_of_today` are due. Dates print in `zone`. Nothing when the list is empty.
std::optional<DigestMail> ComposeDigest(const std::vector<models::ReminderEntry>& reminders,
                                        const date::time_zone* zone, std::string_view day, SysMicros end_of_today);

// Text safe inside HTML elements and attribute values.
std::string EscapeHtml(std::string_view text);

}  // namespace nookery::reminders

#pragma once
// The calendar feed: one VEVENT per reminder, as iCalendar text (RFC 5545).
//
// Text rules kept here: lines end with CR LF and are folded before 75 octets without cutting a
// UTF-8 sequence; TEXT values escape backslash, semicolon, comma and line breaks and lose other
// control characters. A reminder with a repeat rule carries an RRULE and starts in the rule's
// zone, which the feed describes in a VTIMEZONE from the zone's earliest event on (a yearly rule of
// summer time as two recurring observances); every other reminder starts in UTC.

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/instant.hpp"
#include "internal/models/details.hpp"

namespace nookery::reminders {

// A TEXT value with its escapes.
std::string EscapeText(std::string_view text);

// Appends one content line, folded, with its CR LF.
void AppendFolded(std::string& out, std::string_view line);

// The whole VCALENDAR. `app_url` is the web app's address ("https://host/"), the base of the link
// to each thing (…#/thing/<id>); empty leaves the link in the description relative and the event
// without URL. `now` only sets how far a zone without a yearly rule is listed: each event's
// DTSTAMP is its LAST-MODIFIED, so the text changes only when what it shows does.
std::string BuildFeed(const std::vector<models::ReminderEntry>& reminders, SysMicros now, std::string_view app_url);

}  // namespace nookery::reminders

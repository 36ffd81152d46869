#pragma once
// Reminders beyond one date: repeat rules, the calendar feed and the daily digest's text.
//
//   repeat.hpp  Rule, Advance and NextAfter (calendar arithmetic in a zone), the RRULE of a rule
//   ical.hpp    the iCalendar feed of the reminders (RFC 5545 text rules)
//   digest.hpp  the digest mail's parts (plain text and HTML)

#include "internal/reminders/digest.hpp"
#include "internal/reminders/ical.hpp"
#include "internal/reminders/repeat.hpp"

#include "internal/reminders/ical.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "internal/reminders/repeat.hpp"

namespace nookery::reminders {

namespace {

constexpr std::size_t kMaxOctets = 75;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string Stamp(SysMicros t, bool utc) {
  auto s = date::floor<std::chrono::seconds>(t);
  return date::format(utc ? "%Y%m%dT%H%M%SZ" : "%Y%m%dT%H%M%S", s);
}

std::string Offset(std::chrono::seconds offset) {
  const char sign = offset < std::chrono::seconds(0) ? '-' : '+';
  int64_t s = std::abs(offset.count());
  std::string out = fmt::format("{}{:02}{:02}", sign, s / 3600, s / 60 % 60);
  if (s % 60 != 0) out += fmt::format("{:02}", s % 60);
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A change of the zone's offset or name: the instant, the offset before it and what holds after.
struct Transition {
  date::sys_seconds at;
  std::chrono::seconds before;
  date::sys_info after;
};

// The wall clock at a transition, read in the offset it leaves, as an observance's DTSTART is.
struct Onset {
  date::year_month_day day;
  date::weekday weekday;
  std::chrono::seconds time_of_day;
};

Onset OnsetOf(const Transition& t) {
  const auto local = t.at + t.before;
  const auto day = date::floor<date::days>(local);
  return {date::year_month_day(day), date::weekday(day), local - day};
}

// How one kind of transition recurs each year: always in the same month at the same wall-clock
// time, between the same offsets, and on one weekday within a seven-day window of the month, or
// on one fixed day. Empty when the transitions follow no such rule.
std::optional<std::string> YearlyRule(const std::vector<const Transition*>& series) {
  if (series.size() < 3) return std::nullopt;
  const Transition& first = *series.front();
  const Onset start = OnsetOf(first);
  bool same_weekday = true, same_day = true;
  unsigned lo = 1, hi = 31;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const Transition& t = *series[i];
    const Onset o = OnsetOf(t);
    if (o.day.month() != start.day.month() || o.time_of_day != start.time_of_day || t.before != first.before ||
        t.after.offset != first.after.offset || t.after.abbrev != first.after.abbrev ||
        o.day.year() != start.day.year() + date::years(static_cast<int>(i))) {
      return std::nullopt;
    }
    const unsigned d = static_cast<unsigned>(o.day.day());
    same_weekday = same_weekday && o.weekday == start.weekday;
    same_day = same_day && o.day.day() == start.day.day();
    lo = std::max(lo, d < 7 ? 1u : d - 6);
    hi = std::min(hi, d);
  }
  const unsigned month = static_cast<unsigned>(start.day.month());
  if (same_day && !same_weekday) return fmt::format("FREQ=YEARLY;BYMONTH={};BYMONTHDAY={}", month, static_cast<unsigned>(start.day.day()));
  if (!same_weekday || lo > hi) return std::nullopt;
  static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  const std::string_view wd = kDays[start.weekday.c_encoding()];
  // Any first day of the window in [lo, hi] fits every year seen; the plain forms come first.
  const unsigned month_days = static_cast<unsigned>((start.day.year() / start.day.month() / date::last).day());
  if (month != 2 && lo <= month_days - 6 && month_days - 6 <= hi) {
    return fmt::format("FREQ=YEARLY;BYMONTH={};BYDAY=-1{}", month, wd);
  }
  for (unsigned d : {1u, 8u, 15u, 22u}) {
    if (lo <= d && d <= hi) return fmt::format("FREQ=YEARLY;BYMONTH={};BYDAY={}{}", month, (d - 1) / 7 + 1, wd);
  }
  std::string days = fmt::format("{}", lo);
  for (unsigned d = lo + 1; d <= lo + 6; ++d) days += fmt::format(",{}", d);
  return fmt::format("FREQ=YEARLY;BYMONTH={};BYMONTHDAY={};BYDAY={}", month, days, wd);
}

void AppendObservance(std::string& out, bool daylight, SysMicros start_local, std::chrono::seconds from,
                      const date::sys_info& info, const std::string& rule) {
  const char* kind = daylight ? "DAYLIGHT" : "STANDARD";
  AppendFolded(out, fmt::format("BEGIN:{}", kind));
  AppendFolded(out, "DTSTART:" + Stamp(start_local, false));
  AppendFolded(out, "TZOFFSETFROM:" + Offset(from));
  AppendFolded(out, "TZOFFSETTO:" + Offset(info.offset));
  if (!rule.empty()) AppendFolded(out, "RRULE:" + rule);
  if (!info.abbrev.empty()) AppendFolded(out, "TZNAME:" + EscapeText(info.abbrev));
  AppendFolded(out, fmt::format("END:{}", kind));
}

// The zone as the feed's events need it, from `from` (the earliest event in the zone) on. Where
// the zone's latest transitions follow a yearly rule, as summer time does, two observances with
// an RRULE describe every year from then on, however far the events repeat; only the changes
// between `from` and the start of that rule are listed one by one. A zone whose changes follow no
// yearly rule is listed up to `horizon`, after which its last offset holds.
void AppendTimezone(std::string& out, const date::time_zone* zone, SysMicros from, SysMicros horizon) {
  AppendFolded(out, "BEGIN:VTIMEZONE");
  AppendFolded(out, "TZID:" + std::string(zone->name()));
  const auto at = date::floor<std::chrono::seconds>(from);
  const date::sys_info first = zone->get_info(at);
  // Every transition after `from` that the zone's data lists; the last period goes on for ever.
  std::vector<Transition> changes;
  for (date::sys_info info = first;;) {
    const date::sys_info next = zone->get_info(info.end);
    if (next.begin <= info.begin) break;
    changes.push_back({next.begin, info.offset, next});
    info = next;
  }
  // The longest run at the end that alternates between two kinds, each on its yearly rule.
  std::size_t tail = changes.size();
  std::optional<std::string> rules[2];
  for (std::size_t k = changes.size(); k-- > 0;) {
    std::vector<const Transition*> series[2];
    for (std::size_t i = k; i < changes.size(); ++i) series[(i - k) % 2].push_back(&changes[i]);
    std::optional<std::string> a = YearlyRule(series[0]), b = YearlyRule(series[1]);
    // A kind that broke its rule stays broken as the run grows back in time.
    if ((series[0].size() >= 3 && !a) || (series[1].size() >= 3 && !b)) break;
    if (a && b) {
      tail = k;
      rules[0] = std::move(a);
      rules[1] = std::move(b);
    }
  }
  const auto from_local = SysMicros(at + first.offset - date::days(1));
  AppendObservance(out, first.save != std::chrono::minutes(0), from_local, first.offset, first, "");
  const auto end = date::floor<std::chrono::seconds>(horizon);
  for (std::size_t i = 0; i < tail; ++i) {
    const Transition& t = changes[i];
    if (tail == changes.size() && t.at > end) break;
    const bool daylight = t.after.save != std::chrono::minutes(0) && t.after.offset > t.before;
    AppendObservance(out, daylight, SysMicros(t.at + t.before), t.before, t.after, "");
  }
  if (tail < changes.size()) {
    for (std::size_t i = tail; i < tail + 2; ++i) {
      const Transition& t = changes[i];
      const Transition& other = changes[i == tail ? tail + 1 : tail];
      AppendObservance(out, t.after.offset > other.after.offset, SysMicros(t.at + t.before), t.before, t.after,
                       *rules[i - tail]);
    }
  }
  AppendFolded(out, "END:VTIMEZONE");
}

const date::time_zone* ZoneOf(const models::ReminderEntry& r) {
  if (!r.schedule || r.schedule->timezone.empty() || r.schedule->timezone == "UTC") return nullptr;
  try {
    return date::locate_zone(r.schedule->timezone);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) break;
        out.push_back(c);
    }
  }
  return out;
}

void AppendFolded(std::string& out, std::string_view line) {
  std::size_t limit = kMaxOctets;  // the first line; later ones lose an octet to the leading space
  while (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(line[cut]))) --cut;
    out.append(line.substr(0, cut)).append("\r\n ");
    line.remove_prefix(cut);
    limit = kMaxOctets - 1;
  }
  out.append(line).append("\r\n");
}

std::string BuildFeed(const std::vector<models::ReminderEntry>& reminders, SysMicros now, std::string_view app_url) {
  std::string out;
  AppendFolded(out, "BEGIN:VCALENDAR");
  AppendFolded(out, "VERSION:2.0");
  AppendFolded(out, "PRODID:-//Nookery//Reminders//EN");
  AppendFolded(out, "CALSCALE:GREGORIAN");
  AppendFolded(out, "METHOD:PUBLISH");
  AppendFolded(out, "X-WR-CALNAME:Nookery");

  // Each zone once, from its earliest event: every event starts at its DTSTART and repeats from
  // there. A zone without a yearly rule is listed two years past its latest event; the feed is
  // read again long before then.
  std::map<const date::time_zone*, std::pair<SysMicros, SysMicros>> zones;
  for (const auto& r : reminders) {
    const date::time_zone* zone = ZoneOf(r);
    if (zone == nullptr) continue;
    const SysMicros start = r.notification_date.utc();
    auto [it, added] = zones.try_emplace(zone, start, start);
    it->second.first = std::min(it->second.first, start);
    it->second.second = std::max(it->second.second, start);
  }
  for (const auto& [zone, span] : zones) {
    AppendTimezone(out, zone, span.first, std::max(span.second, now) + date::years(2));
  }

  for (const auto& r : reminders) {
    const std::string link = fmt::format("{}#/thing/{}", app_url, r.thing_id);
    const std::string place = Join(r.place_path, " / ");
    AppendFolded(out, "BEGIN:VEVENT");
    AppendFolded(out, fmt::format("UID:thing-{}@nookery", r.thing_id));
    // The event as last revised, not the moment of the download: the same feed reads the same.
    const std::string revised = Stamp(r.updated_at.utc(), true);
    AppendFolded(out, "DTSTAMP:" + revised);
    AppendFolded(out, "LAST-MODIFIED:" + revised);
    const date::time_zone* zone = ZoneOf(r);
    if (zone != nullptr) {
      // The series' own wall-clock time, which a calendar reads in a spring gap as we do.
      const SysMicros at = r.notification_date.utc();
      const SysMicros anchor = r.schedule->anchor ? r.schedule->anchor->utc() : at;
      const auto anchor_local = zone->to_local(anchor);
      const auto wall = StepWallClock(at, anchor_local - date::floor<date::days>(anchor_local), zone);
      const SysMicros wall_stamp(wall.time_since_epoch());
      AppendFolded(out, fmt::format("DTSTART;TZID={}:{}", zone->name(), Stamp(wall_stamp, false)));
    } else {
      AppendFolded(out, "DTSTART:" + Stamp(r.notification_date.utc(), true));
    }
    AppendFolded(out, "DURATION:PT30M");
    AppendFolded(out, "SUMMARY:" + EscapeText(r.thing_title));
    if (!place.empty()) AppendFolded(out, "LOCATION:" + EscapeText(place));
    std::string description = place.empty() ? link : place + "\n" + link;
    AppendFolded(out, "DESCRIPTION:" + EscapeText(description));
    if (!app_url.empty()) AppendFolded(out, "URL:" + link);
    if (r.schedule) {
      if (auto unit = ParseUnit(r.schedule->unit)) {
        const date::time_zone* rule_zone = zone != nullptr ? zone : date::locate_zone("UTC");
        const SysMicros anchor = r.schedule->anchor ? r.schedule->anchor->utc() : r.notification_date.utc();
        const SysMicros anchor_local(anchor + rule_zone->get_info(date::floor<std::chrono::seconds>(anchor)).offset);
        AppendFolded(out, "RRULE:" + RecurrenceRule(Rule{r.schedule->every, *unit}, anchor_local));
      }
    }
    AppendFolded(out, "BEGIN:VALARM");
    AppendFolded(out, "ACTION:DISPLAY");
    AppendFolded(out, "DESCRIPTION:" + EscapeText(r.thing_title));
    AppendFolded(out, "TRIGGER:PT0M");
    AppendFolded(out, "END:VALARM");
    AppendFolded(out, "END:VEVENT");
  }
  AppendFolded(out, "END:VCALENDAR");
  return out;
}

}  // namespace nookery::reminders

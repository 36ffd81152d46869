#include "internal/reminders/ical.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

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

// The zone's observances from `from` to `to`, one per change of offset or name. Beyond the last
// one listed the last offset holds, so the range reaches years past the latest event.
void AppendTimezone(std::string& out, const date::time_zone* zone, SysMicros from, SysMicros to) {
  AppendFolded(out, "BEGIN:VTIMEZONE");
  AppendFolded(out, "TZID:" + std::string(zone->name()));
  auto at = date::floor<std::chrono::seconds>(from);
  date::sys_info info = zone->get_info(at);
  auto observance = [&](const date::sys_info& now, std::chrono::seconds before, date::sys_seconds onset) {
    const char* kind = now.save != std::chrono::minutes(0) ? "DAYLIGHT" : "STANDARD";
    AppendFolded(out, fmt::format("BEGIN:{}", kind));
    AppendFolded(out, "DTSTART:" + Stamp(SysMicros(onset + before), false));
    AppendFolded(out, "TZOFFSETFROM:" + Offset(before));
    AppendFolded(out, "TZOFFSETTO:" + Offset(now.offset));
    if (!now.abbrev.empty()) AppendFolded(out, "TZNAME:" + EscapeText(now.abbrev));
    AppendFolded(out, fmt::format("END:{}", kind));
  };
  observance(info, info.offset, at);
  const auto end = date::floor<std::chrono::seconds>(to);
  while (info.end < end) {
    const date::sys_info previous = info;
    info = zone->get_info(previous.end);
    if (info.begin <= previous.begin) break;  // the zone's last rule goes on for ever
    observance(info, previous.offset, info.begin);
  }
  AppendFolded(out, "END:VTIMEZONE");
}

const date::time_zone* ZoneOf(const models::ReminderEntry& r) {
  if (!r.Schedule || r.Schedule->Timezone.empty() || r.Schedule->Timezone == "UTC") return nullptr;
  try {
    return date::locate_zone(r.Schedule->Timezone);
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

  // Each zone once, over the span of its events and some years beyond.
  std::map<const date::time_zone*, std::pair<SysMicros, SysMicros>> zones;
  for (const auto& r : reminders) {
    const date::time_zone* zone = ZoneOf(r);
    if (zone == nullptr) continue;
    SysMicros first = r.NotificationDate.utc();
    if (r.Schedule->Anchor) first = std::min(first, r.Schedule->Anchor->utc());
    auto [it, added] = zones.try_emplace(zone, first, first);
    it->second.first = std::min(it->second.first, first);
    it->second.second = std::max(it->second.second, r.NotificationDate.utc());
  }
  for (const auto& [zone, span] : zones) {
    AppendTimezone(out, zone, span.first - date::days(1), std::max(span.second, now) + date::years(10));
  }

  const std::string stamp = Stamp(now, true);
  for (const auto& r : reminders) {
    const std::string link = fmt::format("{}#/thing/{}", app_url, r.ThingID);
    const std::string place = Join(r.PlacePath, " / ");
    AppendFolded(out, "BEGIN:VEVENT");
    AppendFolded(out, fmt::format("UID:thing-{}@nookery", r.ThingID));
    AppendFolded(out, "DTSTAMP:" + stamp);
    AppendFolded(out, "LAST-MODIFIED:" + Stamp(r.UpdatedAt.utc(), true));
    const date::time_zone* zone = ZoneOf(r);
    if (zone != nullptr) {
      const SysMicros local(r.NotificationDate.utc() + zone->get_info(date::floor<std::chrono::seconds>(
                                                             r.NotificationDate.utc())).offset);
      AppendFolded(out, fmt::format("DTSTART;TZID={}:{}", zone->name(), Stamp(local, false)));
    } else {
      AppendFolded(out, "DTSTART:" + Stamp(r.NotificationDate.utc(), true));
    }
    AppendFolded(out, "DURATION:PT30M");
    AppendFolded(out, "SUMMARY:" + EscapeText(r.ThingTitle));
    if (!place.empty()) AppendFolded(out, "LOCATION:" + EscapeText(place));
    std::string description = place.empty() ? link : place + "\n" + link;
    AppendFolded(out, "DESCRIPTION:" + EscapeText(description));
    if (!app_url.empty()) AppendFolded(out, "URL:" + link);
    if (r.Schedule) {
      if (auto unit = ParseUnit(r.Schedule->Unit)) {
        const date::time_zone* rule_zone = zone != nullptr ? zone : date::locate_zone("UTC");
        const SysMicros anchor = r.Schedule->Anchor ? r.Schedule->Anchor->utc() : r.NotificationDate.utc();
        const SysMicros anchor_local(anchor + rule_zone->get_info(date::floor<std::chrono::seconds>(anchor)).offset);
        AppendFolded(out, "RRULE:" + RecurrenceRule(Rule{r.Schedule->Every, *unit}, anchor_local));
      }
    }
    AppendFolded(out, "BEGIN:VALARM");
    AppendFolded(out, "ACTION:DISPLAY");
    AppendFolded(out, "DESCRIPTION:" + EscapeText(r.ThingTitle));
    AppendFolded(out, "TRIGGER:PT0M");
    AppendFolded(out, "END:VALARM");
    AppendFolded(out, "END:VEVENT");
  }
  AppendFolded(out, "END:VCALENDAR");
  return out;
}

}  // namespace nookery::reminders

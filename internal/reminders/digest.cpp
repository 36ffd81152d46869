/*
 * Turns a list of reminders into one mail with a subject, a plain text body and an HTML body.
 * ComposeDigest splits the entries into due and upcoming ones, then has each group appended to
 * both bodies in the same pass, so the two list the same reminders in the same order. Stored
 * instants stay in UTC for comparing and become local time only when printed. Escaping happens as
 * text enters the HTML body, while the plain body gets titles and paths with line breaks
 * flattened.
 */
#include "internal/reminders/digest.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <fmt/format.h>

namespace nookery::reminders {

namespace {

std::string LocalText(const Instant& at, const date::time_zone* zone) {
  const auto local = zone->to_local(date::floor<std::chrono::minutes>(at.utc()));
  return date::format("%Y-%m-%d %H:%M", local);
}

std::string Path(const models::ReminderEntry& r) {
  std::string out;
  for (std::size_t i = 0; i < r.place_path.size(); ++i) {
    if (i > 0) out += " / ";
    out += r.place_path[i];
  }
  return out;
}

// Titles are one line in the text part.
std::string OneLine(std::string_view text) {
  std::string out(text);
  // Replaces byte for byte, so a CRLF pair becomes two spaces.
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

void AppendSection(std::string& text, std::string& html, std::string_view heading,
                   const std::vector<const models::ReminderEntry*>& list, const date::time_zone* zone) {
  // An empty group leaves no heading and no empty list in either body.
  if (list.empty()) return;
  text += fmt::format("{}\n", heading);
  html += fmt::format("<h2>{}</h2>\n<ul>\n", EscapeHtml(heading));
  for (const auto* r : list) {
    const std::string when = LocalText(r->notification_date, zone);
    const std::string path = Path(*r);
    text += fmt::format("- {}  {}", when, OneLine(r->thing_title));
    html += fmt::format("<li>{} <strong>{}</strong>", EscapeHtml(when), EscapeHtml(r->thing_title));
    if (!path.empty()) {
      text += fmt::format(" ({})", OneLine(path));
      html += fmt::format(" ({})", EscapeHtml(path));
    }
    text += "\n";
    html += "</li>\n";
  }
  text += "\n";
  html += "</ul>\n";
}

}  // namespace

// Works in a single pass over the input, so the ampersands it writes are not escaped again: "a<b"
// becomes "a&lt;b".
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::optional<DigestMail> ComposeDigest(const std::vector<models::ReminderEntry>& reminders,
                                        const date::time_zone* zone, std::string_view day, SysMicros end_of_today) {
  if (reminders.empty()) return std::nullopt;
  if (zone == nullptr) zone = date::locate_zone("UTC");
  std::vector<const models::ReminderEntry*> due, soon;
  // The comparison is strict: a reminder exactly at end_of_today counts as upcoming. The groups
  // hold pointers into `reminders` and keep its order.
  for (const auto& r : reminders) (r.notification_date.utc() < end_of_today ? due : soon).push_back(&r);

  DigestMail mail;
  // Upcoming reminders are counted only when nothing is due: with 2 due and 3 upcoming, the
  // subject mentions just the 2.
  mail.subject = due.empty() ? fmt::format("Nookery: {} reminder(s) in the next {} days", soon.size(), kDigestDaysAhead)
                             : fmt::format("Nookery: {} reminder(s) due on {}", due.size(), day);
  mail.text = fmt::format("Nookery reminders for {}\n\n", day);
  mail.html = fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Nookery reminders</title></head><body>\n"
      "<h1>Nookery reminders for {}</h1>\n",
      EscapeHtml(day));
  AppendSection(mail.text, mail.html, "Due today or overdue", due, zone);
  AppendSection(mail.text, mail.html, fmt::format("Due in the next {} days", kDigestDaysAhead), soon, zone);
  mail.html += "</body></html>\n";
  return mail;
}

}  // namespace nookery::reminders

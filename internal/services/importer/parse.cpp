// Reading the three file formats into what each line asks for.

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "internal/dto/details.hpp"
#include "internal/services/importer/importer.hpp"

namespace nookery::services::importer {

namespace {

namespace bj = boost::json;

// ---- Texts ----

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Why a text cannot be stored, or nothing. PostgreSQL refuses both in a text column, and one bad
// value would undo the whole import, so such a line is refused on its own.
std::optional<std::string> TextProblem(std::string_view what, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string(what) + " holds a NUL character";
  if (!ValidUtf8(text)) return std::string(what) + " is not UTF-8 text (save the file as UTF-8)";
  return std::nullopt;
}

std::vector<std::string> SplitOn(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  while (true) {
    size_t at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return out;
}

// A path of titles. The web app's files join with " / " and keep each title exactly; a
// spreadsheet's path may use " / " or " > " and its titles are trimmed.
std::vector<std::string> SplitPath(std::string_view text, bool exact) {
  if (exact) return SplitOn(text, " / ");
  std::vector<std::string> out;
  for (auto& part : SplitOn(text, " / ")) {
    for (auto& level : SplitOn(part, " > ")) out.emplace_back(Trim(level));
  }
  return out;
}

constexpr std::string_view kTooDeep = "the place path is deeper than 64 levels, more than a place may be nested";
static_assert(kMaxPathLevels == 64, "the sentence names the limit");

std::optional<std::string> PathProblem(const std::vector<std::string>& path) {
  if (path.empty() || (path.size() == 1 && path[0].empty())) return "the place path is empty";
  if (path.size() > kMaxPathLevels) return std::string(kTooDeep);
  for (const auto& level : path) {
    if (Trim(level).empty()) return "the place path has an empty level";
    if (auto p = TextProblem("the place path", level)) return p;
  }
  return std::nullopt;
}

std::vector<std::string> SplitTags(std::string_view text, bool exact) {
  std::vector<std::string> pieces;
  if (exact) {
    pieces = SplitOn(text, " | ");
  } else {
    pieces = SplitOn(text, text.find('|') != std::string_view::npos ? "|" : ",");
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& p : pieces) {
    std::string title(Trim(p));
    if (!title.empty() && seen.insert(title).second) out.push_back(std::move(title));
  }
  return out;
}

// ---- Reminder dates ----

bool Digits(std::string_view s, size_t from, size_t count, int& value) {
  if (from + count > s.size()) return false;
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

bool ValidDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  int days = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  return d <= days;
}

// "YYYY-MM-DD HH:MM[:SS]" or "YYYY-MM-DD" in `zone`, as the web app writes them, or RFC 3339
// with its own offset. Sets the text the database reads and the zone (empty for an offset).
bool ReadReminder(std::string_view text, std::string_view zone, std::string& value, std::string& value_zone) {
  int y, mo, d, h = 9, mi = 0, s = 0;
  if (text.size() < 10 || !Digits(text, 0, 4, y) || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || !ValidDate(y, mo, d)) {
    return false;
  }
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != 'T' && rest[0] != 't') return false;
    if (!Digits(rest, 1, 2, h) || rest.size() < 6 || rest[3] != ':' || !Digits(rest, 4, 2, mi)) return false;
    rest.remove_prefix(6);
    if (!rest.empty() && rest[0] == ':') {
      if (!Digits(rest, 1, 2, s)) return false;
      rest.remove_prefix(3);
      if (!rest.empty() && rest[0] == '.') {
        size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (n == 1) return false;
        rest.remove_prefix(n);
      }
    }
    if (h > 23 || mi > 59 || s > 59) return false;
  }
  std::string offset;
  if (!rest.empty()) {
    int oh, om;
    if (rest == "Z" || rest == "z") {
      offset = "+00:00";
    } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && Digits(rest, 1, 2, oh) && rest[3] == ':' &&
               Digits(rest, 4, 2, om) && oh <= 23 && om <= 59) {
      offset = std::string(rest);
    } else {
      return false;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  value = buf;
  if (offset.empty()) {
    value_zone = std::string(zone.empty() ? "UTC" : zone);
  } else {
    value += offset;
    value_zone.clear();
  }
  return true;
}

constexpr std::string_view kReminderFormats = "want YYYY-MM-DD HH:MM:SS, YYYY-MM-DD or an RFC 3339 date-time";

// ---- Details ----

// The details the file gives a thing (nothing when they are the defaults), or why the line is
// refused. The rules are those of the details routes, so an import stores nothing they would refuse.
std::expected<std::optional<models::ThingDetails>, std::string> FinishDetails(const bj::object& body) {
  auto details = dto::ReadDetails(body);
  if (!details) return std::unexpected(details.error().message());
  if (dto::IsDefault(*details)) return std::nullopt;
  return std::optional(std::move(*details));
}

struct DetailColumn {
  std::string_view header;  // as header_name writes it
  std::string_view key;     // of the details body
  bool exact;               // a free text, kept as written in the web app's own file
};

constexpr std::array<DetailColumn, 12> kDetailColumns = {{
    {"quantity", "quantity", false},
    {"unit", "unit", true},
    {"purchase date", "purchase_date", false},
    {"price", "price", false},
    {"currency", "currency", false},
    {"warranty until", "warranty_until", false},
    {"serial number", "serial_number", true},
    {"model", "model", true},
    {"notes", "notes", true},
    {"lent to", "lent_to", true},
    {"lent until", "lent_until", false},
    {"fields", "fields", false},
}};

// One CSV cell of a detail as the value the details body would hold.
std::expected<bj::value, std::string> DetailCell(const DetailColumn& column, const std::string& cell, bool exact) {
  if (auto p = TextProblem("the " + std::string(column.header) + " cell", cell)) return std::unexpected(*p);
  std::string_view trimmed = Trim(cell);
  if (column.key == "quantity") {
    // Digits become a number; anything else stays text, which the details rules refuse by name.
    if (!trimmed.empty() && trimmed.size() <= 18 &&
        std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return bj::value(static_cast<int64_t>(std::stoll(std::string(trimmed))));
    }
    return bj::value(bj::string(trimmed));
  }
  if (column.key == "fields") {
    bj::error_code ec;
    bj::value fields = bj::parse(trimmed, ec);
    if (ec) {
      return std::unexpected(std::string(
          "the fields cell is not JSON: want a list such as [{\"name\":\"Colour\",\"value\":\"red\"}]"));
    }
    return fields;
  }
  return bj::value(bj::string(exact && column.exact ? std::string_view(cell) : trimmed));
}

// ---- CSV ----

struct Record {
  int line = 0;  // the row, counting every record from the file's first as row 1
  std::vector<std::string> cells;
};

// RFC 4180 with any of "," ";" or a tab between cells (spreadsheets in many languages write ";"),
// CRLF or LF line ends, quoted cells that may hold line ends; one record at a time, so that only
// the record being read is held. An unclosed quote leaves no way to know where the following
// records start, so it fails the whole file.
class CsvRecords {
 public:
  CsvRecords(std::string_view text, char separator) : text_(text), separator_(separator) {}

  // The next record into `out`; false at the end of the text or at a quote never closed.
  bool Next(Record& out) {
    out.cells.clear();
    if (at_ >= text_.size()) return false;
    out.line = ++row_;
    std::string cell;
    bool quoted = false;
    bool was_quoted = false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (quoted) {
        if (c != '"') {
          cell.push_back(c);
        } else if (at_ < text_.size() && text_[at_] == '"') {
          cell.push_back('"');
          ++at_;
        } else {
          quoted = false;
        }
        continue;
      }
      if (c == '"' && cell.empty() && !was_quoted) {
        quoted = true;
        was_quoted = true;
      } else if (c == separator_) {
        out.cells.push_back(std::move(cell));
        cell.clear();
        was_quoted = false;
      } else if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') {
        // The LF ends the record.
      } else if (c == '\n') {
        out.cells.push_back(std::move(cell));
        return true;
      } else {
        cell.push_back(c);
      }
    }
    if (quoted) {
      unclosed_row_ = out.line;
      return false;
    }
    if (cell.empty() && out.cells.empty()) return false;
    out.cells.push_back(std::move(cell));
    return true;
  }

  // The row of a quoted cell never closed, once Next returned false; 0 when there is none.
  int unclosed_row() const { return unclosed_row_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  char separator_;
  int row_ = 0;
  int unclosed_row_ = 0;
};

Error UnclosedQuote(int row) {
  return HttpError(400, "line " + std::to_string(row) +
                            ": a quoted cell is never closed, so the lines after it cannot be read");
}

bool BlankRecord(const Record& r) {
  for (const auto& c : r.cells) {
    if (!Trim(c).empty()) return false;
  }
  return true;
}

// Spreadsheet programs run a cell that starts with = + - @ (or a tab or CR) as a formula; the web
// app's CSV puts an apostrophe before such a cell, and before one that already starts with
// apostrophes followed by such a character, so that a title of its own like '=x comes back too.
// Exactly that one apostrophe comes off here again.
bool GuardedByApostrophes(std::string_view cell) {
  size_t quotes = 0;
  while (quotes < cell.size() && cell[quotes] == '\'') ++quotes;
  return quotes > 0 && quotes < cell.size() && std::string_view("=+-@\t\r").find(cell[quotes]) != std::string_view::npos;
}

std::string Unguard(std::string cell) {
  if (GuardedByApostrophes(cell)) cell.erase(0, 1);
  return cell;
}

std::string HeaderName(std::string_view raw) {
  std::string out;
  for (char c : Trim(raw)) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (l == '_' || l == '-') l = ' ';
    if (l == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(l);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

char GuessSeparator(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.find(',') != std::string_view::npos) return ',';
  if (first.find(';') != std::string_view::npos) return ';';
  if (first.find('\t') != std::string_view::npos) return '\t';
  return ',';
}

// "a", "a and b", "a, b and c".
std::string ListOf(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// The columns of the file by name, from its header row.
struct CsvHeader {
  int line = 0;
  size_t width = 0;
  std::map<std::string, size_t> columns;
  bool nookery = false;
};

// What one data record asks for, added to `parsed`.
class CsvRowReader {
 public:
  CsvRowReader(const CsvHeader& header, std::string_view zone) : header_(header), zone_(zone) {}

  void Read(const Record& row, Parsed& parsed) const {
    ++parsed.entries;
    const bool nookery = header_.nookery;
    auto refuse = [&](std::string reason) { parsed.refused.push_back({row.line, std::move(reason)}); };
    if (row.cells.size() > header_.width) {
      bool extra_empty = true;
      for (size_t i = header_.width; i < row.cells.size(); ++i) extra_empty = extra_empty && Trim(row.cells[i]).empty();
      if (!extra_empty) {
        refuse("the line has " + std::to_string(row.cells.size()) + " cells but the header names " +
               std::to_string(header_.width) + " columns (a comma in a text needs quotes)");
        return;
      }
    }
    auto cell = [&](std::string_view name) -> std::string {
      auto it = header_.columns.find(std::string(name));
      if (it == header_.columns.end() || it->second >= row.cells.size()) return {};
      return Unguard(row.cells[it->second]);
    };
    std::string kind = nookery ? std::string(Trim(cell("kind"))) : "thing";
    std::string title = cell("title");
    if (!nookery) title = std::string(Trim(title));
    std::string description = cell("description");
    std::string place_text = cell("place path");
    std::optional<std::string> problem;
    for (auto [what, value] : {std::pair<const char*, const std::string*>{"the title", &title},
                               {"the description", &description}, {"the place path", &place_text}}) {
      if (!problem) problem = TextProblem(what, *value);
    }
    if (problem) {
      refuse(*problem);
      return;
    }

    if (kind == "tag") {
      if (Trim(title).empty()) {
        refuse("the tag has no title");
        return;
      }
      parsed.tags.push_back({row.line, std::string(Trim(title)), std::string(Trim(description))});
      return;
    }
    if (kind == "place") {
      auto path = Trim(place_text).empty() ? std::vector<std::string>{title} : SplitPath(place_text, true);
      if (auto p = PathProblem(path)) {
        refuse(*p);
        return;
      }
      NoteWhatAPlaceCannotTake(row.line, cell, path, parsed);
      parsed.places.push_back({row.line, std::move(path)});
      return;
    }
    if (kind != "thing") {
      refuse("unknown kind \"" + kind + "\" (want place, thing or tag)");
      return;
    }
    std::vector<std::string> path = SplitPath(place_text, nookery);
    if (!nookery && title.empty()) {
      // A line with only a place path makes that place.
      if (auto p = PathProblem(path)) {
        refuse(*p == "the place path is empty" ? "the line has neither a title nor a place path" : *p);
        return;
      }
      NoteWhatAPlaceCannotTake(row.line, cell, path, parsed);
      parsed.places.push_back({row.line, std::move(path)});
      return;
    }
    if (Trim(title).empty()) {
      refuse("the title is empty");
      return;
    }
    if (auto p = PathProblem(path)) {
      refuse(*p == "the place path is empty" ? "the thing names no place" : *p);
      return;
    }
    ThingItem thing;
    thing.line = row.line;
    thing.place = std::move(path);
    thing.title = std::move(title);
    thing.description = std::move(description);
    std::string tags = cell("tags");
    if (auto p = TextProblem("the tags", tags)) {
      refuse(*p);
      return;
    }
    thing.tags = SplitTags(tags, nookery);
    bj::object details;
    std::optional<std::string> details_problem;
    for (const DetailColumn& column : kDetailColumns) {
      std::string text = cell(column.header);
      if (Trim(text).empty()) continue;
      auto value = DetailCell(column, text, nookery);
      if (!value) {
        details_problem = value.error();
        break;
      }
      details[column.key] = std::move(*value);
    }
    if (!details_problem && !details.empty()) {
      auto read = FinishDetails(details);
      if (read) thing.details = std::move(*read);
      else details_problem = read.error();
    }
    if (details_problem) {
      refuse(*details_problem);
      return;
    }
    std::string reminder(Trim(cell("reminder")));
    if (!reminder.empty()) {
      std::string value, value_zone;
      if (!ReadReminder(reminder, zone_, value, value_zone)) {
        refuse("the reminder \"" + reminder + "\" is not a date (" + std::string(kReminderFormats) + ")");
        return;
      }
      thing.reminder = std::move(value);
      thing.reminder_zone = std::move(value_zone);
    }
    parsed.things.push_back(std::move(thing));
  }

 private:
  // A line that makes a place keeps nothing but the path: a place has no description, tags,
  // reminder or details, so each such cell that holds something is named in the report.
  template <typename Cell>
  static void NoteWhatAPlaceCannotTake(int line, const Cell& cell, const std::vector<std::string>& path,
                                       Parsed& parsed) {
    std::vector<std::string> dropped;
    for (std::string_view name : {"description", "tags", "reminder"}) {
      if (!Trim(cell(name)).empty()) dropped.emplace_back(name);
    }
    for (const DetailColumn& column : kDetailColumns) {
      if (!Trim(cell(column.header)).empty()) dropped.emplace_back(column.header);
    }
    if (dropped.empty()) return;
    std::string path_text;
    for (size_t i = 0; i < path.size(); ++i) path_text += (i > 0 ? " / " : "") + path[i];
    parsed.not_taken.push_back(
        {line, "the place \"" + path_text + "\" was made, but a place has no " + ListOf(dropped) + ", so " +
                   (dropped.size() == 1 ? "it was" : "they were") +
                   " not taken (give the line a title to make a thing of it)"});
  }

  const CsvHeader& header_;
  std::string_view zone_;
};

// Hands a batch to `take` once it holds `batch` entries, and what is left at the end.
class Batcher {
 public:
  Batcher(std::string_view format, size_t batch, BatchTaker& take) : batch_(batch), take_(take) {
    parsed_.format = format;
  }
  Parsed& parsed() { return parsed_; }
  MaybeError Full() { return static_cast<size_t>(parsed_.entries) >= batch_ ? Hand() : std::nullopt; }
  MaybeError Hand() {
    auto error = take_(parsed_);
    std::string_view format = parsed_.format;
    parsed_ = Parsed{};
    parsed_.format = format;
    return error;
  }

 private:
  Parsed parsed_;
  size_t batch_;
  BatchTaker& take_;
};

MaybeError ParseCsv(std::string_view text, std::string_view zone, size_t batch, BatchTaker& take) {
  CsvRecords records(text, GuessSeparator(text));
  Record header_row;
  bool have_header = false;
  while (records.Next(header_row)) {
    if (!BlankRecord(header_row)) {
      have_header = true;
      break;
    }
  }
  if (records.unclosed_row() != 0) return UnclosedQuote(records.unclosed_row());
  if (!have_header) return HttpError(400, "the file is empty: it has no header row");

  CsvHeader header;
  header.line = header_row.line;
  header.width = header_row.cells.size();
  for (size_t i = 0; i < header_row.cells.size(); ++i) {
    std::string name = HeaderName(header_row.cells[i]);
    if (name == "place") name = "place path";
    if (name.empty()) continue;
    if (!header.columns.emplace(name, i).second) {
      return HttpError(400, "line " + std::to_string(header.line) + ": the header row names the column \"" + name +
                                "\" twice");
    }
  }
  header.nookery = header.columns.contains("kind");
  if (!header.columns.contains("title")) {
    return HttpError(
        400, "the header row (line " + std::to_string(header.line) +
                 ") has no title column; the first row must name the columns, such as: place path,title,description,tags");
  }
  if (!header.nookery && !header.columns.contains("place path")) {
    return HttpError(400, "the header row (line " + std::to_string(header.line) +
                              ") has no \"place path\" column: each thing needs a place");
  }

  Batcher batcher(header.nookery ? kNookeryCsv : kSimpleCsv, batch, take);
  const CsvRowReader reader(header, zone);
  Record row;
  while (records.Next(row)) {
    if (BlankRecord(row)) continue;
    reader.Read(row, batcher.parsed());
    if (auto error = batcher.Full()) return error;
  }
  if (records.unclosed_row() != 0) return UnclosedQuote(records.unclosed_row());
  return batcher.Hand();
}

// ---- JSON ----

// The line on which each entry of the top-level arrays begins, by array name, in order; the
// parser keeps no positions.
std::map<std::string, std::vector<int>> EntryLines(std::string_view text) {
  std::map<std::string, std::vector<int>> lines;
  std::string stack;
  std::string last_string;
  std::string array_key;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '\n') ++line;
        else if (stack.size() == 1) s.push_back(text[i]);
      }
      if (stack.size() == 1) last_string = std::move(s);
    } else if (c == '{' || c == '[') {
      if (stack.size() == 1 && c == '[') array_key = last_string;
      if (stack.size() == 2 && stack == "{[" && c == '{') lines[array_key].push_back(line);
      stack.push_back(c);
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
    }
  }
  return lines;
}

std::optional<std::string> Text(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

std::optional<int64_t> Integer(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->as_uint64());
  return std::nullopt;
}

MaybeError ParseJson(std::string_view text, size_t batch, BatchTaker& take) {
  bj::error_code ec;
  bj::value doc = bj::parse(text, ec);
  if (ec) return HttpError(400, "the file is not JSON: " + ec.message());
  if (!doc.is_object()) return HttpError(400, "the JSON is not an object with places, things and tags");
  const bj::object& root = doc.as_object();
  if (!root.contains("places") && !root.contains("things") && !root.contains("tags")) {
    return HttpError(400, "the JSON has none of places, things and tags: is it a Nookery export?");
  }
  for (const char* key : {"places", "things", "tags"}) {
    if (const bj::value* v = root.if_contains(key); v && !v->is_array()) {
      return HttpError(400, std::string("\"") + key + "\" is not a list");
    }
  }
  auto lines = EntryLines(text);
  auto line_of = [&](const char* key, size_t index) {
    auto it = lines.find(key);
    return it != lines.end() && index < it->second.size() ? it->second[index] : 0;
  };
  std::string zone = Text(root, "time_zone").value_or("UTC");

  Batcher batcher(kNookeryJson, batch, take);
  static const bj::array kNone;
  auto list = [&](const char* key) -> const bj::array& {
    const bj::value* v = root.if_contains(key);
    return v ? v->as_array() : kNone;
  };

  // The tree as the export's own ids tie it; a missing parent or a cycle ends the walk up, as the
  // web app's paths end there too.
  std::unordered_map<int64_t, std::pair<std::optional<int64_t>, std::string>> by_id;
  for (const auto& v : list("places")) {
    if (!v.is_object()) continue;
    auto id = Integer(v.as_object(), "id");
    auto title = Text(v.as_object(), "title");
    if (!id || !title) continue;
    by_id[*id] = {Integer(v.as_object(), "parent_id"), *title};
  }
  // The walk up stops one level past the most a path may have, so a long chain costs no more per
  // place than a path that is allowed; PathProblem then refuses it.
  auto path_of = [&](int64_t id) {
    std::vector<std::string> path;
    std::vector<int64_t> seen;
    std::optional<int64_t> cur = id;
    while (cur && path.size() <= kMaxPathLevels && std::find(seen.begin(), seen.end(), *cur) == seen.end()) {
      auto it = by_id.find(*cur);
      if (it == by_id.end()) break;
      seen.push_back(*cur);
      path.push_back(it->second.second);
      cur = it->second.first;
    }
    std::reverse(path.begin(), path.end());
    return path;
  };

  auto read_places = [&]() -> MaybeError {
    const bj::array& places = list("places");
    for (size_t i = 0; i < places.size(); ++i) {
      if (auto error = batcher.Full()) return error;
      Parsed& parsed = batcher.parsed();
      ++parsed.entries;
      int line = line_of("places", i);
      if (!places[i].is_object()) {
        parsed.refused.push_back({line, "the place is not an object"});
        continue;
      }
      const bj::object& p = places[i].as_object();
      auto id = Integer(p, "id");
      auto title = Text(p, "title");
      std::vector<std::string> path;
      if (id && title) {
        path = path_of(*id);
      } else if (auto text_path = Text(p, "path")) {
        path = SplitPath(*text_path, true);
      } else if (title) {
        path = {*title};
      }
      if (auto problem = PathProblem(path)) {
        parsed.refused.push_back({line, title ? *problem : "the place has no title"});
        continue;
      }
      parsed.places.push_back({line, std::move(path)});
    }

    return std::nullopt;
  };
  auto read_tags = [&]() -> MaybeError {
    const bj::array& tags = list("tags");
    for (size_t i = 0; i < tags.size(); ++i) {
      if (auto error = batcher.Full()) return error;
      Parsed& parsed = batcher.parsed();
      ++parsed.entries;
      int line = line_of("tags", i);
      const bj::object* t = tags[i].if_object();
      auto title = t ? Text(*t, "title") : std::nullopt;
      if (!title || Trim(*title).empty()) {
        parsed.refused.push_back({line, "the tag has no title"});
        continue;
      }
      std::string style = Text(*t, "style").value_or("");
      if (auto problem = TextProblem("the tag", *title + style)) {
        parsed.refused.push_back({line, *problem});
        continue;
      }
      parsed.tags.push_back({line, std::string(Trim(*title)), std::string(Trim(style))});
    }

    return std::nullopt;
  };
  auto read_things = [&]() -> MaybeError {
    const bj::array& things = list("things");
    for (size_t i = 0; i < things.size(); ++i) {
      if (auto error = batcher.Full()) return error;
      Parsed& parsed = batcher.parsed();
      ++parsed.entries;
      int line = line_of("things", i);
      auto refuse = [&](std::string reason) { parsed.refused.push_back({line, std::move(reason)}); };
      const bj::object* t = things[i].if_object();
      if (t == nullptr) {
        refuse("the thing is not an object");
        continue;
      }
      ThingItem thing;
      thing.line = line;
      auto title = Text(*t, "title");
      if (!title || title->empty()) {
        refuse("the title is empty");
        continue;
      }
      thing.title = *title;
      thing.description = Text(*t, "description").value_or("");
      if (auto place_id = Integer(*t, "place_id"); place_id && by_id.contains(*place_id)) {
        thing.place = path_of(*place_id);
      } else if (auto place_path = Text(*t, "place_path")) {
        thing.place = SplitPath(*place_path, true);
      }
      std::optional<std::string> problem = TextProblem("the title", thing.title);
      if (!problem) problem = TextProblem("the description", thing.description);
      if (!problem) {
        if (auto p = PathProblem(thing.place)) problem = *p == "the place path is empty" ? "the thing names no place" : *p;
      }
      if (problem) {
        refuse(*problem);
        continue;
      }
      if (const bj::value* tv = t->if_contains("tags"); tv && tv->is_array()) {
        std::set<std::string> seen;
        for (const auto& tag : tv->as_array()) {
          std::string title_text;
          if (tag.is_string()) {
            title_text = std::string(tag.as_string());
          } else if (tag.is_object()) {
            title_text = Text(tag.as_object(), "title").value_or("");
          }
          std::string trimmed(Trim(title_text));
          if (trimmed.empty() || TextProblem("", trimmed)) continue;
          if (seen.insert(trimmed).second) thing.tags.push_back(trimmed);
        }
      }
      if (const bj::value* dv = t->if_contains("details"); dv != nullptr && !dv->is_null()) {
        if (!dv->is_object()) {
          refuse("the details are not an object");
          continue;
        }
        // The details routes answer the thing's id too; in a file it names the exporting household's thing.
        bj::object body = dv->as_object();
        body.erase("thing_id");
        auto read = FinishDetails(body);
        if (!read) {
          refuse(read.error());
          continue;
        }
        thing.details = std::move(*read);
      }
      if (auto reminder = Text(*t, "reminder"); reminder && !Trim(*reminder).empty()) {
        std::string value, value_zone;
        if (!ReadReminder(Trim(*reminder), zone, value, value_zone)) {
          refuse("the reminder \"" + *reminder + "\" is not a date (" + std::string(kReminderFormats) + ")");
          continue;
        }
        thing.reminder = std::move(value);
        thing.reminder_zone = std::move(value_zone);
      }
      parsed.things.push_back(std::move(thing));
    }
    return std::nullopt;
  };
  // The lists in the order the file holds them, so that each batch's lines follow the last one's.
  std::array<std::pair<const char*, std::function<MaybeError()>>, 3> readers = {
      {{"places", read_places}, {"tags", read_tags}, {"things", read_things}}};
  std::stable_sort(readers.begin(), readers.end(),
                   [&](const auto& a, const auto& b) { return line_of(a.first, 0) < line_of(b.first, 0); });
  for (auto& [key, read] : readers) {
    if (auto error = read()) return error;
  }
  return batcher.Hand();
}

}  // namespace

MaybeError ParseInBatches(std::string_view text, Kind kind, std::string_view zone, size_t batch, BatchTaker take) {
  // A byte-order mark lets spreadsheet programs read UTF-8; it is not part of the first cell.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (batch == 0) batch = 1;
  if (kind == Kind::kJson) return ParseJson(text, batch, take);
  return ParseCsv(text, zone, batch, take);
}

Result<Parsed> Parse(std::string_view text, Kind kind, std::string_view zone) {
  Parsed all;
  auto error = ParseInBatches(text, kind, zone, std::numeric_limits<size_t>::max(), [&all](Parsed& parsed) -> MaybeError {
    all = std::move(parsed);
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  return all;
}

Kind GuessKind(std::string_view name, std::string_view text) {
  auto ends_with = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    std::string tail(name.substr(name.size() - suffix.size()));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
  };
  if (ends_with(".json")) return Kind::kJson;
  if (ends_with(".csv")) return Kind::kCsv;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Trim(text).starts_with('{') ? Kind::kJson : Kind::kCsv;
}

}  // namespace nookery::services::importer

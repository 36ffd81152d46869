/*
 * Turns the text of a settings file into key/value pairs in file order. ParseDotenv first removes
 * a BOM and the CR of each CR LF, then Parser::Run moves one position through the text, entry by
 * entry, and stops at the first malformed one. Values other than single-quoted ones pass through
 * Expand, which asks Resolve for variables; Resolve sees the environment and the entries read so
 * far, so the order of lines matters.
 */
#include "internal/services/env/dotenv.hpp"

#include <algorithm>
#include <unordered_map>

namespace nookery::services::env {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// White space within a line; '\n' separates lines and is handled apart.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) { return IsUpper(c) || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.'; }
// Narrower than IsKeyChar: names in expansions have no lower-case letters or dots, so "$home"
// stays as it is although "home" is a valid key.
bool IsNameChar(char c) { return IsUpper(c) || IsDigit(c) || c == '_'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A refused line is quoted in the error, which ends up in the log: cut it after a secret's key name.
std::string ShownLine(std::string_view line) {
  std::string upper(line);
  for (char& c : upper) c = Upper(c);
  std::size_t cut = std::string::npos;
  for (std::string_view key : kSecretKeys) {
    // The earliest end of a key name wins, in any letter case: "db_password=abc" is cut after 11
    // characters and shown as "db_password <redacted>".
    if (auto at = upper.find(key); at != std::string::npos) cut = std::min(cut, at + key.size());
  }
  // Nothing follows the key name, so there is nothing to hide.
  if (cut == std::string::npos || cut >= line.size()) return std::string(line);
  return std::string(line.substr(0, cut)) + " <redacted>";
}

Error BadLine(std::string_view line) { return Error("line `" + ShownLine(line) + "` doesn't match format"); }

// Holds a view of the text and a reference to the lookup, so both must outlive it. Run is meant
// for one call, as it moves the collected settings out.
class Parser {
 public:
  Parser(std::string_view src, const EnvironmentLookup& environment) : src_(src), environment_(environment) {}

  Result<Settings> Run() {
    const std::size_t n = src_.size();
    std::size_t pos = 0;
    while (true) {
      while (pos < n && (IsBlank(src_[pos]) || src_[pos] == '\n')) ++pos;
      if (pos >= n) break;
      std::size_t line_end = src_.find('\n', pos);
      if (line_end == std::string_view::npos) line_end = n;
      const std::string_view line = Trim(src_.substr(pos, line_end - pos));
      // pos already stands on a character that is not blank, so trimming only shortened the end,
      // and this is where the line's content stops in src_.
      const std::size_t content_end = pos + line.size();
      if (src_[pos] == '#') {
        pos = line_end;
        continue;
      }

      std::size_t p = pos;
      bool exported = false;
      // The blank is required: "export=1" sets a key named "export".
      if (line.starts_with("export") && line.size() > 6 && IsBlank(line[6])) {
        exported = true;
        p += 6;
        while (p < content_end && IsBlank(src_[p])) ++p;
      }
      const std::size_t key_start = p;
      while (p < content_end && IsKeyChar(src_[p])) ++p;
      if (p == key_start) return std::unexpected(BadLine(line));
      std::string key(src_.substr(key_start, p - key_start));
      const std::size_t key_end = p;
      while (p < content_end && IsBlank(src_[p])) ++p;

      // A key with no separator after it; a comment may follow.
      if (p == content_end || src_[p] == '#') {
        if (!exported) return std::unexpected(BadLine(line));
        // "export KEY" alone only re-exports what the file already set.
        if (!values_.contains(key)) {
          return std::unexpected(Error("line `" + ShownLine(line) + "` has an unset variable"));
        }
        pos = line_end;
        continue;
      }
      if (src_[p] == '=') {
        // Blanks are allowed before '=', but not before ':' in the branch below. There "KEY: v"
        // passes, while "KEY:v", "KEY : v" and a bare "KEY:" are refused.
        ++p;
      } else if (src_[p] == ':' && p == key_end && p + 1 < content_end && IsBlank(src_[p + 1])) {
        ++p;
      } else {
        return std::unexpected(BadLine(line));
      }
      while (p < content_end && IsBlank(src_[p])) ++p;

      std::string value;
      if (p < content_end && (src_[p] == '"' || src_[p] == '\'')) {
        const char quote = src_[p];
        std::size_t close = p + 1;
        // Searches to the end of the text, not of the line, so a quoted value may span lines.
        for (; close < n; ++close) {
          if (src_[close] == quote) break;
          if (quote == '"' && src_[close] == '\\') ++close;  // an escaped character never closes
        }
        // Also catches a backslash as the very last character, where the extra step puts close
        // beyond n.
        if (close >= n) return std::unexpected(Error("missing quotes"));
        std::string_view raw = src_.substr(p + 1, close - p - 1);
        value = quote == '\'' ? std::string(raw) : Expand(raw, true);
        // After the closing quote only white space and a comment may follow on that line.
        std::size_t rest = close + 1;
        std::size_t rest_end = src_.find('\n', rest);
        if (rest_end == std::string_view::npos) rest_end = n;
        while (rest < rest_end && IsBlank(src_[rest])) ++rest;
        if (rest < rest_end && src_[rest] != '#') return std::unexpected(BadLine(line));
        // Continues after the line holding the closing quote, which may be well below line_end.
        pos = rest_end;
      } else {
        std::string_view raw = src_.substr(p, content_end - p);
        // The '#' needs no blank before it: "a#b" reads as "a".
        if (auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
        // Cut and trimmed before expansion, so a '#' or outer blanks that come from a variable's
        // value are kept.
        value = Expand(Trim(raw), false);
        pos = line_end;
      }
      // Stored after expansion, so later lines that refer to this key get the finished text. It
      // must be copied here, before the next line moves key and value away.
      values_[key] = value;
      settings_.emplace_back(std::move(key), std::move(value));
    }
    return std::move(settings_);
  }

 private:
  std::string Resolve(const std::string& name) const {
    if (environment_) {
      // A variable that is set but empty still wins over the file's earlier line.
      if (auto v = environment_(name)) return *v;
    }
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    return {};
  }

  // Variable expansion, plus the backslash escapes of double-quoted values.
  std::string Expand(std::string_view raw, bool double_quoted) const {
    std::string out;
    out.reserve(raw.size());
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n;) {
      const char c = raw[i];
      if (c == '\\' && i + 1 < n) {
        const char next = raw[i + 1];
        // An escaped dollar becomes a plain one in unquoted values as well, and is not looked at
        // again as a variable.
        if (next == '$') {
          out += '$';
          i += 2;
        } else if (double_quoted) {
          // Other escaped characters stand for themselves: \" gives a quote and \t gives the
          // letter t.
          out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
          i += 2;
        } else {
          // Unquoted, the backslash is ordinary text, so C:\new stays as written.
          out += c;
          ++i;
        }
        continue;
      }
      if (c == '$' && i + 1 < n) {
        std::size_t j = i + 1;
        const bool braced = raw[j] == '{';
        if (braced) ++j;
        const std::size_t name_start = j;
        while (j < n && IsNameChar(raw[j])) ++j;
        // If no name follows or the closing brace is missing, as in "${NAME", the '$' is copied
        // and the scan goes on right behind it.
        if (j > name_start && (!braced || (j < n && raw[j] == '}'))) {
          // The resolved text is appended without another scan, so a '$' inside it is not expanded
          // and a value cannot recurse.
          out += Resolve(std::string(raw.substr(name_start, j - name_start)));
          i = braced ? j + 1 : j;
          continue;
        }
      }
      out += c;
      ++i;
    }
    return out;
  }

  std::string_view src_;
  const EnvironmentLookup& environment_;
  Settings settings_;
  std::unordered_map<std::string, std::string> values_;  // latest value of each key as written
};

}  // namespace

Result<Settings> ParseDotenv(std::string_view content, const EnvironmentLookup& environment) {
  if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  // Files edited on Windows: a CR before LF is part of the line break, also inside quoted values.
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // A CR without an LF after it stays, and counts as white space outside quotes.
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    text += content[i];
  }
  // The parser only views text, which lives until Run has returned; the settings own their
  // strings.
  return Parser(text, environment).Run();
}

}  // namespace nookery::services::env

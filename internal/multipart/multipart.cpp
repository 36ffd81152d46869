#include "internal/multipart/multipart.hpp"

#include <fmt/format.h>

#include "internal/core/ascii.hpp"

namespace nookery::multipart {

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kMaxBoundary = 70;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 7230 token characters, for header names and parameter names.
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The "; key=value" list after a header's first item. Keys come back in lower case; a value is
// unquoted or a quoted string. A key given twice is refused: two names for one
// part would make which one counts a guess.
Result<Params> ParseParams(std::string_view rest, std::string_view header) {
  Params params;
  auto fail = [&] { return std::unexpected(Error(fmt::format("multipart: malformed {} parameters", header))); };
  std::size_t i = 0;
  while (true) {
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i == rest.size()) break;
    if (rest[i] != ';') return fail();
    ++i;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i == rest.size()) break;  // a trailing ';' is harmless
    std::size_t key_start = i;
    while (i < rest.size() && IsTokenChar(rest[i])) ++i;
    std::string key = ToLowerAscii(rest.substr(key_start, i - key_start));
    if (key.empty()) return fail();
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i == rest.size() || rest[i] != '=') return fail();
    ++i;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      bool closed = false;
      while (i < rest.size()) {
        char c = rest[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Browsers send a backslash unescaped (Windows paths); only \" and \\ are escapes.
        if (c == '\\' && i < rest.size() && (rest[i] == '"' || rest[i] == '\\')) c = rest[i++];
        value.push_back(c);
      }
      if (!closed) return fail();
    } else {
      // Unquoted values are taken up to the next ';' or blank: some clients leave characters such
      // as '=' unquoted in a boundary.
      std::size_t start = i;
      while (i < rest.size() && rest[i] != ';' && !IsBlank(rest[i]) && rest[i] != '"') ++i;
      value = std::string(rest.substr(start, i - start));
      if (value.empty()) return fail();
    }
    for (const auto& [k, v] : params) {
      if (k == key) return std::unexpected(Error(fmt::format("multipart: duplicate {} parameter {}", header, key)));
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  return params;
}

const std::string* FindParam(const Params& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return &v;
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An RFC 5987 value (charset'language'percent-encoded) in UTF-8, decoded; nothing for any other
// charset or a malformed value, so that the plain filename parameter is used instead.
std::optional<std::string> DecodeExtendedValue(std::string_view v) {
  std::size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  std::size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  if (!EqualsIgnoreCase(v.substr(0, q1), "utf-8")) return std::nullopt;
  std::string out;
  for (std::size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = HexValue(v[i + 1]);
    int lo = HexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

struct PartHeaders {
  std::optional<std::string> disposition;
  std::string content_type;
};

Result<PartHeaders> ParseHeaderBlock(std::string_view block) {
  PartHeaders headers;
  std::string* last = nullptr;  // the value a folded line continues
  while (!block.empty()) {
    std::size_t eol = block.find(kCrlf);
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) continue;
    if (IsBlank(line.front())) {
      if (last == nullptr) return std::unexpected(Error("multipart: malformed part header line"));
      last->push_back(' ');
      last->append(Trim(line));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return std::unexpected(Error("multipart: malformed part header line"));
    }
    std::string_view name = line.substr(0, colon);
    std::string value(Trim(line.substr(colon + 1)));
    last = nullptr;
    if (EqualsIgnoreCase(name, "Content-Disposition")) {
      if (headers.disposition) return std::unexpected(Error("multipart: part has two Content-Disposition headers"));
      headers.disposition = std::move(value);
      last = &*headers.disposition;
    } else if (EqualsIgnoreCase(name, "Content-Type")) {
      headers.content_type = std::move(value);
      last = &headers.content_type;
    }
  }
  return headers;
}

// Where the delimiter line that starts at `at` (pointing at "--boundary") ends: after its CRLF,
// or after "--" for the closing one. Nothing when the text there is not a delimiter line.
struct DelimiterEnd {
  std::size_t next = 0;
  bool closing = false;
};

std::optional<DelimiterEnd> CheckDelimiter(std::string_view body, std::size_t at, std::string_view delim) {
  std::size_t i = at + delim.size();
  if (body.substr(i, 2) == "--") return DelimiterEnd{i + 2, true};
  while (i < body.size() && IsBlank(body[i])) ++i;
  if (body.substr(i, 2) != kCrlf) return std::nullopt;
  return DelimiterEnd{i + 2, false};
}

// The next delimiter line at or after `from`, which begins after a CRLF (that CRLF belongs to the
// delimiter, not to the content before it). Returns the position of the CRLF.
std::optional<std::pair<std::size_t, DelimiterEnd>> FindDelimiter(std::string_view body, std::size_t from,
                                                                  std::string_view crlf_delim) {
  while (true) {
    std::size_t at = body.find(crlf_delim, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (auto end = CheckDelimiter(body, at + 2, crlf_delim.substr(2))) return std::pair{at, *end};
    from = at + 1;
  }
}

}  // namespace

std::optional<std::string_view> Form::Value(std::string_view name) const {
  for (const auto& [n, v] : values_) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<const FilePart*> Form::Files(std::string_view name) const {
  std::vector<const FilePart*> out;
  for (const FilePart& f : files_) {
    if (f.field == name) out.push_back(&f);
  }
  return out;
}

Result<std::string> BoundaryOf(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  std::string_view media = Trim(content_type.substr(0, semi));
  if (!EqualsIgnoreCase(media, "multipart/form-data")) {
    return std::unexpected(Error("request Content-Type is not multipart/form-data"));
  }
  Params params;
  if (semi != std::string_view::npos) {
    auto parsed = ParseParams(content_type.substr(semi), "Content-Type");
    if (!parsed) return std::unexpected(parsed.error());
    params = std::move(*parsed);
  }
  const std::string* boundary = FindParam(params, "boundary");
  if (boundary == nullptr || boundary->empty()) {
    return std::unexpected(Error("no multipart boundary in the Content-Type"));
  }
  if (boundary->size() > kMaxBoundary || boundary->find_first_of("\r\n") != std::string::npos ||
      IsBlank(boundary->back())) {
    return std::unexpected(Error("invalid multipart boundary in the Content-Type"));
  }
  return *boundary;
}

std::string BaseName(std::string_view filename) {
  std::size_t sep = filename.find_last_of("/\\");
  if (sep != std::string_view::npos) filename.remove_prefix(sep + 1);
  return std::string(filename);
}

Result<Form> ReadForm(std::string_view content_type, std::string_view body, const Limits& limits) {
  auto boundary = BoundaryOf(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  const std::string crlf_delim = "\r\n--" + *boundary;
  const std::string_view delim = std::string_view(crlf_delim).substr(2);

  // The first delimiter may open the body or follow a preamble, which is ignored.
  std::optional<DelimiterEnd> end;
  if (body.starts_with(delim)) end = CheckDelimiter(body, 0, delim);
  if (!end) {
    auto found = FindDelimiter(body, 0, crlf_delim);
    if (!found) return std::unexpected(Error("multipart: no boundary line in the body"));
    end = found->second;
  }

  Form form;
  std::size_t parts = 0;
  while (!end->closing) {
    if (++parts > limits.max_parts) {
      return std::unexpected(Error(fmt::format("multipart: more than {} parts", limits.max_parts)));
    }
    const std::size_t start = end->next;

    // Header lines up to the blank line; a part may have none at all.
    std::string_view block;
    std::size_t content_start;
    if (body.substr(start, 2) == kCrlf) {
      content_start = start + 2;
    } else {
      std::string_view window = body.substr(start, limits.max_header_bytes + 4);
      std::size_t blank = window.find("\r\n\r\n");
      if (blank == std::string_view::npos) {
        if (window.size() < body.size() - start) return std::unexpected(Error("multipart: part header too large"));
        return std::unexpected(Error("multipart: part header not terminated"));
      }
      if (blank > limits.max_header_bytes) return std::unexpected(Error("multipart: part header too large"));
      block = window.substr(0, blank);
      content_start = start + blank + 4;
    }

    auto found = FindDelimiter(body, content_start, crlf_delim);
    if (!found) return std::unexpected(Error("multipart: body ends before the closing boundary"));
    std::string_view content = body.substr(content_start, found->first - content_start);
    end = found->second;

    auto headers = ParseHeaderBlock(block);
    if (!headers) return std::unexpected(headers.error());
    // Parts that do not name a form field carry nothing the form can use.
    if (!headers->disposition) continue;
    std::string_view disposition = *headers->disposition;
    std::size_t semi = disposition.find(';');
    if (!EqualsIgnoreCase(Trim(disposition.substr(0, semi)), "form-data")) continue;
    Params params;
    if (semi != std::string_view::npos) {
      auto parsed = ParseParams(disposition.substr(semi), "Content-Disposition");
      if (!parsed) return std::unexpected(parsed.error());
      params = std::move(*parsed);
    }
    const std::string* name = FindParam(params, "name");
    if (name == nullptr || name->empty()) continue;

    std::optional<std::string> filename;
    if (const std::string* ext = FindParam(params, "filename*")) filename = DecodeExtendedValue(*ext);
    if (!filename) {
      if (const std::string* plain = FindParam(params, "filename")) filename = *plain;
    }
    std::string base = filename ? BaseName(*filename) : std::string();
    if (!base.empty()) {
      form.AddFile(FilePart{.field = *name,
                            .filename = std::move(base),
                            .content_type = std::move(headers->content_type),
                            .content = std::string(content)});
    } else {
      form.AddValue(*name, std::string(content));
    }
  }
  return form;
}

}  // namespace nookery::multipart

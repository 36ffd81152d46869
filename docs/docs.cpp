#include <map>

#include "docs/docs.hpp"
#include "internal/json/writer.hpp"

namespace nookery::docs {

namespace {

// Text placed between the template's own quotes. Tabs and quotes are the characters a
// description usually carries; backslashes and other control characters would break the JSON too.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A member with its comma and the indent of the next one; nothing when the value is empty, since
// Swagger 2.0 wants an absent host or base path left out rather than empty.
std::string OptionalMember(std::string_view key, std::string_view value) {
  if (value.empty()) return "";
  return "\"" + std::string(key) + "\": \"" + EscapeText(value) + "\",\n  ";
}

// Brings its own brackets and quotes, unlike EscapeText, so its placeholder must stand unquoted in
// the template. An empty list gives [].
std::string SchemesArray(const std::vector<std::string>& schemes) {
  std::string out = "[";
  for (size_t i = 0; i < schemes.size(); ++i) {
    if (i) out += ',';
    json::AppendQuoted(out, schemes[i]);
  }
  out += ']';
  return out;
}

// Built on first use, so Register works during static initialisation whatever the order of the
// source files. std::less<> lets find take a string_view without making a string.
std::map<std::string, DocumentReader, std::less<>>& Registry() {
  static std::map<std::string, DocumentReader, std::less<>> registry;
  return registry;
}

// When filling fails, the raw template is served with its placeholders still in it.
std::string ReadSwagger() {
  auto filled = Fill(Template(), DefaultInfo());
  if (!filled) return std::string(Template());
  return std::move(*filled);
}

// The document is known by name from process start on, as the viewer expects.
const bool kSwaggerRegistered = [] {
  Register(std::string(kSwaggerName), &ReadSwagger);
  return true;
}();

}  // namespace

const SwaggerInfo& DefaultInfo() {
  static const SwaggerInfo info{{}, "", "Nookery API", "1.0", "", ""};
  return info;
}

Result<std::string> Fill(std::string_view text, const SwaggerInfo& info) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::unexpected(Error("template: unclosed placeholder"));
    std::string_view name = text.substr(open + 2, close - open - 2);
    if (name == "schemes") {
      out += SchemesArray(info.schemes);
    } else if (name == "description") {
      out += EscapeText(info.description);
    } else if (name == "title") {
      out += EscapeText(info.title);
    } else if (name == "version") {
      out += EscapeText(info.version);
    } else if (name == "host") {
      out += OptionalMember("host", info.host);
    } else if (name == "base_path") {
      out += OptionalMember("basePath", info.base_path);
    } else {
      return std::unexpected(Error("template: unknown placeholder " + std::string(name)));
    }
    pos = close + 2;
  }
  return out;
}

// Registering a name again replaces its reader.
void Register(std::string name, DocumentReader reader) { Registry()[std::move(name)] = reader; }

std::optional<std::string> ReadDoc(std::string_view name) {
  (void)kSwaggerRegistered;
  const auto& registry = Registry();
  auto it = registry.find(name);
  // A null reader counts as no document, so it is never called.
  if (it == registry.end() || it->second == nullptr) return std::nullopt;
  return it->second();
}

}  // namespace nookery::docs

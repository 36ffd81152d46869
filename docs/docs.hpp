#pragma once
// The API document and its viewer under GET "/docs/*".
//
//   swagger_template.cpp  the document's template with its six placeholders
//   docs.cpp              filling the template, the registry of documents ("swagger")
//   viewer.cpp            the viewer route: redirect, page, doc.json, openapi.json, swagger-ui-dist's files
//   openapi.hpp           the OpenAPI 3.1 document built from the route table (openapi.json)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::docs {

// The name the service's own document is registered under.
inline constexpr std::string_view kSwaggerName = "swagger";

// The values put into the template's placeholders.
struct SwaggerInfo {
  std::vector<std::string> schemes;
  std::string description;
  std::string title;
  std::string version;
  std::string host;
  std::string base_path;
};

// The service's own values: no schemes, no description, "Nookery API" 1.0, no host or base path.
const SwaggerInfo& DefaultInfo();

// The document's JSON text with placeholders {{schemes}}, {{description}}, {{title}},
// {{version}}, {{host}} and {{base_path}}; the last two give the whole "host" and "basePath"
// members, or nothing when the value is empty.
std::string_view Template();

// Puts the values into the template; fails on a placeholder it does not know or one left open.
Result<std::string> Fill(std::string_view text, const SwaggerInfo& info);

// Registry of API documents. Register during initialisation only: reads are not locked.
using DocumentReader = std::string (*)();
void Register(std::string name, DocumentReader reader);
// The named document freshly read, or nothing when no such document is registered.
std::optional<std::string> ReadDoc(std::string_view name);

// The viewer's prefix: "/docs/" preceded by X-Forwarded-Prefix (a comma-separated list, each item
// stripped of trailing slashes, items joined). The header is outside input that decides where the
// page loads its document from, so it is taken only when the result is a plain local path;
// otherwise it is ignored. It is worked out for each request from that request's own header, so
// no visitor can choose it for another.
std::string ViewerPrefix(std::optional<std::string_view> forwarded_prefix);
// One leading slash, no "//", no "..", and segments of letters, digits and "-._~" only: nothing
// that could read as a scheme, a host, user info or a port ("@", ":"), an escape, a query, or
// break out of the page's text.
bool IsPlainPath(std::string_view path);

// The swagger-ui-dist package directory: ../../node_modules/swagger-ui-dist from the working
// directory (the run layout), else node_modules/swagger-ui-dist beside the executable or in a
// directory above it, else the source tree's node_modules known at build time.
std::optional<std::filesystem::path> FindSwaggerUiDir();

struct ViewerOptions {
  // Where swagger-ui-dist's files are; empty: FindSwaggerUiDir() when the viewer is made.
  std::filesystem::path ui_dir;
  // The text served as openapi.json (OpenApiFor the route table); empty: none is served.
  std::string openapi;
};

// The handler of GET "/docs/*".
http::Handler NewHandler(ViewerOptions options = {});

}  // namespace nookery::docs

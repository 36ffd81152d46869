/*
 * Builds the request handler for an API documentation page shown with Swagger UI. NewHandler
 * settles on a package directory once, searching for one if the options name none, and hands it
 * with the OpenAPI text to a Viewer that the returned handler keeps alive. For each request the
 * Viewer first derives the public path prefix from X-Forwarded-Prefix, then answers its own page,
 * script, style and API documents by name, and looks in the package directory only for what is
 * left. Without a usable directory those own answers still work, while the package's scripts and
 * styles give 404.
 */
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "docs/docs.hpp"
#include "internal/http/security_headers.hpp"
#include "internal/json/writer.hpp"

#ifndef NOOKERY_SWAGGER_UI_DIR
#define NOOKERY_SWAGGER_UI_DIR ""
#endif

namespace nookery::docs {

namespace {

namespace fs = std::filesystem;

// Ends in a slash because file names are appended to it directly, as in "/docs/" + "doc.json".
constexpr std::string_view kRoutePrefix = "/docs/";

bool IsPathChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/': case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

// Only the last suffix counts, so "swagger-ui.css.map" is typed by ".map" as JSON, not as CSS.
std::string_view ContentTypeOf(const fs::path& file) {
  std::string ext = http::ToLowerAscii(file.extension().string());
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".txt" || ext == ".md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// An empty file gives an empty string; nullopt means that it could not be opened or that reading
// broke off.
std::optional<std::string> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// The bundle script stands for the whole package. With the error_code overload, a missing or
// unreadable directory is a plain false instead of an exception, so the search can go on.
bool HasUiFiles(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "swagger-ui-bundle.js", ec);
}

constexpr std::string_view kOpenApiName = "OpenAPI 3.1: the whole API (openapi.json)";
constexpr std::string_view kSwaggerDocName = "Swagger 2.0: the first routes (doc.json)";

// What the page loads: the OpenAPI document first, with doc.json selectable beside it in the top
// bar; doc.json alone when there is no OpenAPI document.
std::string DocumentsSetting(const std::string& prefix, bool with_openapi) {
  const std::string swagger = json::Quote(prefix + "doc.json");
  if (!with_openapi) return "url: " + swagger + ",";
  // urls.primaryName picks the initial document by its name, so it must stay equal to the name of
  // one of the entries; both come from kOpenApiName.
  return "urls: [\n          {url: " + json::Quote(prefix + "openapi.json") + ", name: " + json::Quote(kOpenApiName) +
         "},\n          {url: " + swagger + ", name: " + json::Quote(kSwaggerDocName) +
         "}\n        ],\n        \"urls.primaryName\": " + json::Quote(kOpenApiName) + ",";
}

// The page is ours, not the package's index.html, which points at a sample document elsewhere.
// Its script and style are files of their own: the page's policy allows no inline ones.
constexpr std::string_view kViewerPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Nookery API</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="stylesheet" type="text/css" href="./viewer.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
</head>
<body>
  <div id="swagger-ui"></div>
  <script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
  <script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
  <script src="./viewer.js" charset="UTF-8"></script>
</body>
</html>
)";

constexpr std::string_view kViewerStyle =
    "html { box-sizing: border-box; overflow-y: scroll; } body { margin: 0; background: #fafafa; }\n";

std::string ViewerScript(const std::string& prefix, bool with_openapi) {
  // The documents setting is spliced into the object literal ahead of dom_id, which is why both
  // forms of it end in a comma.
  return R"(window.onload = function () {
  window.ui = SwaggerUIBundle({
    )" + DocumentsSetting(prefix, with_openapi) + R"(
    dom_id: "#swagger-ui",
    deepLinking: true,
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
)";
}

class Viewer {
 public:
  Viewer(fs::path ui_dir, std::string openapi) : openapi_(std::move(openapi)) {
    std::error_code ec;
    if (!ui_dir.empty()) {
      fs::path canonical = fs::canonical(ui_dir, ec);
      // PackageFile compares parent directories with this path, so it has to be the canonical
      // form. If resolving fails, ui_dir_ stays empty and every package lookup is refused.
      if (!ec) ui_dir_ = std::move(canonical);
    }
  }

  MaybeError Serve(http::Context& ctx) {
    const std::string prefix = ViewerPrefix(ctx.request().headers.Get("X-Forwarded-Prefix"));
    std::string_view rest = ctx.Param("*");
    http::Response& response = ctx.response();
    // The names answered from here on come before the package lookup, so the package's own
    // index.html can never replace the page built here.
    if (rest.empty() || rest == "/") {
      response.status = 301;
      response.headers.Set("Location", prefix + "index.html");
      return std::nullopt;
    }
    if (rest == "index.html") {
      response.Send(200, "text/html; charset=utf-8", std::string(kViewerPage));
      http::SetPageSecurityHeaders(response, http::PageStyles::kInlineToo);
      return std::nullopt;
    }
    if (rest == "viewer.js") {
      response.Send(200, "text/javascript; charset=utf-8", ViewerScript(prefix, !openapi_.empty()));
      http::SetPageSecurityHeaders(response, http::PageStyles::kInlineToo);
      return std::nullopt;
    }
    if (rest == "viewer.css") {
      response.Send(200, "text/css; charset=utf-8", std::string(kViewerStyle));
      http::SetPageSecurityHeaders(response, http::PageStyles::kInlineToo);
      return std::nullopt;
    }
    if (rest == "doc.json") {
      auto doc = ReadDoc(kSwaggerName);
      if (!doc) return HttpError(500, "no API document registered");
      response.Send(200, "application/json", std::move(*doc));
      return std::nullopt;
    }
    // With no OpenAPI text this name falls through to the package lookup like any other, matching
    // the script, which then offers doc.json alone.
    if (rest == "openapi.json" && !openapi_.empty()) {
      response.Send(200, "application/json", openapi_);
      return std::nullopt;
    }
    if (auto file = PackageFile(rest)) {
      // A file that disappears or turns unreadable after PackageFile found it ends in the 404
      // below.
      if (auto data = ReadFile(*file)) {
        response.Send(200, ContentTypeOf(*file), std::move(*data));
        return std::nullopt;
      }
    }
    return HttpError(404, "Cannot " + ctx.request().method + " " + ctx.request().path);
  }

 private:
  // A file directly inside the package directory, never a byte outside it: one plain name, and
  // the resolved file (symbolic links followed) must still sit in that directory.
  std::optional<fs::path> PackageFile(std::string_view name) const {
    // Refusing a leading dot rules out "." and ".." as well as hidden files.
    if (ui_dir_.empty() || name.empty() || name.front() == '.') return std::nullopt;
    for (unsigned char c : name) {
      // IsPathChar accepts a slash and a percent sign, so both are excluded here; subdirectories
      // are therefore out of reach.
      if (!IsPathChar(c) || c == '/' || c == '%') return std::nullopt;
    }
    std::error_code ec;
    // canonical follows symbolic links and fails for a missing file, so the parent check below
    // judges where the file really lies.
    fs::path file = fs::canonical(ui_dir_ / std::string(name), ec);
    if (ec || file.parent_path() != ui_dir_ || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
  }

  fs::path ui_dir_;
  std::string openapi_;
};

}  // namespace

// A leading "//" would make a browser read the redirect target as another host, so doubled slashes
// are refused. ".." is refused anywhere, even inside a name such as "/a..b".
bool IsPlainPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("//") != std::string_view::npos || path.find("..") != std::string_view::npos) return false;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (!plain) return false;
  }
  return true;
}

// Joins the comma-separated items in order, each without its trailing slashes: "/a/,/b" becomes
// "/a" + "/b" + "/docs/" = "/a/b/docs/". A lone "/" adds nothing and gives "/docs/".
std::string ViewerPrefix(std::optional<std::string_view> forwarded_prefix) {
  if (!forwarded_prefix || forwarded_prefix->empty()) return std::string(kRoutePrefix);
  std::string joined;
  std::string_view rest = *forwarded_prefix;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.back() == '/') item.remove_suffix(1);
    joined.append(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string prefix = joined + std::string(kRoutePrefix);
  // Checked after joining, since the whole result goes into the Location header and the script.
  // One bad item discards the entire forwarded value, not just that item.
  if (!IsPlainPath(prefix)) return std::string(kRoutePrefix);
  return prefix;
}

std::optional<fs::path> FindSwaggerUiDir() {
  std::error_code ec;
  fs::path run_layout = fs::current_path(ec) / ".." / ".." / "node_modules" / "swagger-ui-dist";
  if (!ec && HasUiFiles(run_layout)) return fs::canonical(run_layout, ec);
  // Beside the executable or in a directory above it, as a checkout holds its build.
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty();
       dir = dir.parent_path()) {
    fs::path beside = dir / "node_modules" / "swagger-ui-dist";
    if (HasUiFiles(beside)) return fs::canonical(beside, ec);
    // The parent of the root is the root itself, so without this stop the loop would never end.
    if (dir == dir.root_path()) break;
  }
  ec.clear();
  fs::path built_in = NOOKERY_SWAGGER_UI_DIR;
  if (!built_in.empty() && HasUiFiles(built_in)) return fs::canonical(built_in, ec);
  return std::nullopt;
}

// Copies of the handler share one Viewer. The directory is chosen here and not looked for again,
// so a package installed later needs a new handler.
http::Handler NewHandler(ViewerOptions options) {
  fs::path dir = options.ui_dir;
  if (dir.empty()) dir = FindSwaggerUiDir().value_or(fs::path());
  auto viewer = std::make_shared<Viewer>(std::move(dir), std::move(options.openapi));
  return [viewer](http::Context& ctx) -> MaybeError { return viewer->Serve(ctx); };
}

}  // namespace nookery::docs

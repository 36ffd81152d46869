#include "internal/http/security_headers.hpp"

#include <string_view>

namespace nookery::http {

namespace {

// data: and blob: images are the app's own previews and the viewer's icons; blob: media is the
// camera's picture while a label is scanned.
#define NOOKERY_PAGE_POLICY(styles)                                                                          \
  "default-src 'self'; script-src 'self'; style-src " styles "; img-src 'self' data: blob:; "                 \
  "media-src 'self' blob:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; font-src 'self'; "     \
  "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'"
constexpr std::string_view kOwnStylesPolicy = NOOKERY_PAGE_POLICY("'self'");
constexpr std::string_view kInlineStylesPolicy = NOOKERY_PAGE_POLICY("'self' 'unsafe-inline'");
#undef NOOKERY_PAGE_POLICY

}  // namespace

void SetPageSecurityHeaders(Response& response, PageStyles styles) {
  response.headers.Set("Content-Security-Policy",
                       styles == PageStyles::kInlineToo ? kInlineStylesPolicy : kOwnStylesPolicy);
  response.headers.Set("X-Frame-Options", "DENY");
  response.headers.Set("Referrer-Policy", "no-referrer");
  response.headers.Set("X-Content-Type-Options", "nosniff");
}

}  // namespace nookery::http

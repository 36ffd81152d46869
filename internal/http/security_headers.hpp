#pragma once
// The headers every page of the service goes out with (the app and the API viewer): a
// Content-Security-Policy that allows only this origin's own scripts (no inline script) and no
// framing, Referrer-Policy: no-referrer, X-Frame-Options: DENY and nosniff.

#include "internal/http/message.hpp"

namespace nookery::http {

// The app's styles are all its own files; the API viewer's package also writes a style element of
// its own at run time, which kInlineToo allows (styles only, never scripts).
enum class PageStyles { kOwnFilesOnly, kInlineToo };

void SetPageSecurityHeaders(Response& response, PageStyles styles = PageStyles::kOwnFilesOnly);

}  // namespace nookery::http

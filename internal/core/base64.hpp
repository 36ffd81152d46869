#pragma once
// Standard Base64 (RFC 4648 section 4) with padding, as SMTP AUTH and HTTP basic authentication
// carry it. Tokens use the URL-safe form without padding, which lives with them.

#include <string>
#include <string_view>

namespace nookery {

std::string EncodeBase64(std::string_view bytes);

// Strict: length a multiple of four, padding only at the end, no other characters. False on
// anything else; `out` then holds nothing useful.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace nookery

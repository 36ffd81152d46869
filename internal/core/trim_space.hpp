#pragma once
// White-space trimming of user names and passwords (the user endpoints and nookery-user).

#include <string_view>

namespace nookery {

// Removes Unicode white space (the White_Space property: tabs, line breaks, no-break and
// typographic spaces, ideographic space and so on) from both ends of a UTF-8 text. Bytes that
// are not valid UTF-8 are never taken for white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace nookery

#pragma once
// What a user name may be, wherever one is made (the user endpoints and nookery-user): trimmed,
// not empty, at most kMaxUserNameCharacters code points, and no control characters (a name is
// shown in lists and written into logs and mails, where such a character would not show as itself).

#include <cstddef>
#include <optional>
#include <string_view>

namespace nookery {

inline constexpr std::size_t kMaxUserNameCharacters = 64;

inline constexpr std::string_view kUserNameTooLong = "A user name can be at most 64 characters long.";
inline constexpr std::string_view kUserNameControl = "A user name cannot contain control characters.";

// The sentence that refuses a trimmed, non-empty name, or nothing when the name may be used.
std::optional<std::string_view> UserNameRefusal(std::string_view trimmed_name);

}  // namespace nookery

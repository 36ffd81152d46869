#pragma once
// Random texts for the names of stored image files. They only keep names apart; they are not
// secrets, so a seeded pseudo-random generator is enough.

#include <cstddef>
#include <string>
#include <string_view>

namespace nookery::helpers {

inline constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// n characters drawn uniformly from kRandomAlphabet. Safe to call from any number of threads.
std::string GenerateRandomString(std::size_t n);

}  // namespace nookery::helpers

#pragma once
// Random texts for the names of stored image files. Uploads are served without a token, so the
// name is all that keeps a photo private: the characters come from the kernel's secure source.

#include <cstddef>
#include <string>
#include <string_view>

namespace nookery {

inline constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// n characters, each equally likely from kRandomAlphabet (getrandom with rejection sampling).
// Safe to call from any number of threads.
std::string GenerateRandomString(std::size_t n);

}  // namespace nookery

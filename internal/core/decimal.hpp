#pragma once
// Signed 64-bit decimals as paths and forms carry them: an optional sign and digits only,
// leading zeros allowed, nothing else.

#include <cstdint>
#include <string_view>

namespace nookery {

enum class DecimalStatus { kOk, kSyntax, kRange };

// Reads `text` into `out`. A text that is not sign-and-digits is kSyntax even when it is also too
// long; a well-formed number beyond 64 bits is kRange. `out` is written only on kOk.
DecimalStatus ParseDecimalInt64(std::string_view text, int64_t& out);

inline bool ParseInt64(std::string_view text, int64_t& out) { return ParseDecimalInt64(text, out) == DecimalStatus::kOk; }

}  // namespace nookery

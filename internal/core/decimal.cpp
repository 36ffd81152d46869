/*
 * Checks every character before computing, so bad syntax outranks overflow, then accumulates with
 * a guard ahead of each step.
 */
#include "internal/core/decimal.hpp"

#include <limits>

namespace nookery {

DecimalStatus ParseDecimalInt64(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return DecimalStatus::kSyntax;
  for (char c : digits) {
    if (c < '0' || c > '9') return DecimalStatus::kSyntax;
  }
  // Accumulated as a negative number so that the smallest value fits too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. After -922337203685477580, digit
    // 8 just reaches kMin, while 9 is refused.
    if (value < (kMin + d) / 10) return DecimalStatus::kRange;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return DecimalStatus::kRange;
    value = -value;
  }
  out = value;
  return DecimalStatus::kOk;
}

}  // namespace nookery

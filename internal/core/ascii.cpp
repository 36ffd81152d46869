/*
 * Folds only A-Z, byte by byte and without regard to locale, to compare two texts or return a
 * lowered copy.
 */
#include "internal/core/ascii.hpp"

namespace nookery {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace nookery

#include "internal/core/user_name.hpp"

namespace nookery {

std::optional<std::string_view> UserNameRefusal(std::string_view name) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // C0 controls and DEL; C1 controls are U+0080..U+009F, written C2 80..C2 9F.
    if (c < 0x20 || c == 0x7f) return kUserNameControl;
    if (c == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return kUserNameControl;
    }
    // Continuation bytes do not begin a character.
    if ((c & 0xc0) != 0x80) ++characters;
  }
  if (characters > kMaxUserNameCharacters) return kUserNameTooLong;
  return std::nullopt;
}

}  // namespace nookery

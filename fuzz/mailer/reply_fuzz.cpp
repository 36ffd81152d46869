// What an SMTP server sends, in two pieces as it may arrive: every reply is read or refused within
// the reader's bounds, and the LOGIN authenticator answers any challenge or refuses it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/core/base64.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "internal/services/mailer/smtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = data[0] % (bytes.size() + 1);
  const auto auth = nookery::services::mailer::GetMailerAuth("user@example.com", "secret");

  nookery::services::mailer::ReplyReader reader;
  for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
    reader.Feed(piece);
    for (;;) {
      auto reply = reader.Next();
      if (!reply || !*reply) break;
      const auto& r = **reply;
      if (r.code < 0 || r.code > 999 || r.lines.empty() || r.lines.size() > 128) __builtin_trap();
      std::string challenge;
      if (nookery::DecodeBase64(r.lines.front(), challenge)) (void)auth.Next(challenge, true);
      (void)auth.Next(r.lines.front(), r.code == 334);
      (void)r.AsError();
    }
  }
  return 0;
}

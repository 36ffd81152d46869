#pragma once
// The SMTP exchange behind mailer::Send: connect, EHLO/HELO, STARTTLS, AUTH, MAIL, RCPT, DATA, QUIT.
//
// Safety rules of the exchange:
//  - every step has a deadline, so a silent or dribbling server cannot hold the caller forever;
//  - plaintext the server sent after its 220 to STARTTLS is dropped, never read as a TLS reply;
//  - the password goes over an unencrypted connection only when the peer is a loopback address;
//  - without an authenticator there is no login, and a server without AUTH is fine.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/services/mailer/mailer.hpp"

namespace nookery::services::mailer {

// Resolving the host and opening the TCP connection.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
// One command and its reply (or the TLS handshake, or the whole message data and its reply).
inline constexpr std::chrono::milliseconds kStepTimeout = std::chrono::seconds(30);

// The whole exchange: a server that answers each step just in time still ends here.
inline constexpr std::chrono::milliseconds kExchangeTimeout = std::chrono::seconds(60);

struct Timeouts {
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds step = kStepTimeout;
  std::chrono::milliseconds total = kExchangeTimeout;
};

inline constexpr std::string_view kLineBreakMessage = "smtp: A line must not contain CR or LF";
inline constexpr std::string_view kNoAuthMessage = "smtp: server doesn't support AUTH";
inline constexpr std::string_view kPlaintextPasswordMessage =
    "smtp: refusing to send the password over an unencrypted connection";

// One reply of the server: every line's code, and the text of each line after "NNN-" / "NNN ".
struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  // The server's own words, as the error of a failed step.
  Error AsError() const;
};

// Cuts what the server sent into replies. Bounded: a line over 8 KiB or a reply of more than 128
// lines is an error, as is a line that is not "NNN", "NNN text" or "NNN-text" or whose code
// differs from the reply's first line.
class ReplyReader {
 public:
  void Feed(std::string_view bytes) { in_.append(bytes); }
  // The next whole reply, or nothing while its bytes have not all arrived.
  Result<std::optional<Reply>> Next();
  // Forgets what arrived and was not read yet (sent before a TLS handshake, so not to be trusted).
  void Clear() {
    in_.clear();
    partial_ = Reply{};
  }

 private:
  std::string in_;
  Reply partial_;
};

// Sends one message (already formatted, lines ended by CR LF) from `from` to `to` on host:port,
// logging in with `auth` first when there is one.
MaybeError SendMail(const std::string& host, const std::string& port, const std::optional<MailerAuth>& auth,
                    std::string_view from, std::string_view to, std::string_view message,
                    Timeouts timeouts = {});

// The DATA payload with the transparency rules applied: a line starting with "." gets a second
// dot, a bare LF becomes CR LF, and the payload ends with CR LF (the final "." is not included).
std::string EncodeData(std::string_view message);

}  // namespace nookery::services::mailer

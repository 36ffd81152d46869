#pragma once
// Outbound mail: one message to one recipient over SMTP, logging in with LOGIN, PLAIN or not at all.
//
//  - Init builds the mailer from the settings; it is disabled (every Send succeeds at once) when a
//    setting it needs is empty after trimming, and refuses an SMTP_AUTH it does not know.
//  - Mailer::Send builds the message and runs one SMTP exchange (smtp.hpp) per call, counting
//    what was sent and what failed.
//  - MailerAuth answers the server's challenges during that exchange.

#include <atomic>
#include <ctime>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/mailer.hpp"

namespace nookery::services::mailer {

// What the client knows about the server when the login starts.
struct ServerInfo {
  std::string name;               // the configured host name
  bool tls = false;               // the connection is encrypted
  std::vector<std::string> auth;  // mechanisms the server announced
};

struct AuthStart {
  std::string mechanism;
  std::optional<std::string> initial_response;  // sent with the AUTH command when present
};

enum class Mechanism { kLogin, kPlain };

// The authenticator of one exchange.
class MailerAuth {
 public:
  MailerAuth(std::string username, std::string password, Mechanism mechanism = Mechanism::kLogin)
      : username(std::move(username)), password(std::move(password)), mechanism(mechanism) {}

  Result<AuthStart> Start(const ServerInfo& server) const;

  // The answer to one decoded challenge; no answer when the server expects nothing more.
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;

 private:
  std::string username;
  std::string password;
  Mechanism mechanism;
};

// LOGIN.
MailerAuth GetMailerAuth(std::string username, std::string password);

// How the mailer logs in (SMTP_AUTH): "login" (the default), "plain", or "none" for a relay
// that takes mail without a login.
enum class Login { kLogin, kPlain, kNone };
Result<Login> ParseLogin(std::string_view setting);

struct MailSettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // kept in memory only; never logged or put in an error
  std::string from;      // the From header as written; the envelope takes the address in it
  Login login = Login::kLogin;
};

// Mails handed to the server and mails that failed, by what they were.
struct Tally {
  uint64_t sent = 0;
  uint64_t failed = 0;
};
struct MailCounts {
  Tally alert;   // Send: the error reports
  Tally digest;  // SendAlternative: the reminder digest
};

class Mailer final : public interfaces::Mailer {
 public:
  // A disabled mailer.
  Mailer();
  explicit Mailer(MailSettings settings);
  // LOGIN as user, who is also the sender.
  Mailer(std::string host, std::string port, std::string user, std::string password);

  MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const override;
  // Both parts Base64-encoded, so no line of either can break the 998-octet limit of SMTP.
  MaybeError SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                             std::string_view html) const override;

  bool IsEnabled() const { return isEnabled; }
  MailCounts Counts() const;

 private:
  struct Counters {
    std::atomic<uint64_t> alert_sent{0}, alert_failed{0}, digest_sent{0}, digest_failed{0};
  };

  // To, From, Subject, Date, Message-ID and MIME-Version, each ended by CR LF.
  std::string Headers(std::string_view to, std::string_view subject) const;
  MaybeError Deliver(std::string_view to, std::string_view message) const;

  bool isEnabled = false;
  MailSettings settings;
  std::string envelope_from;  // the address inside `from`
  std::shared_ptr<Counters> counters;
};

// An error only for an SMTP_AUTH it does not know; otherwise wrong settings show only when a
// mail is sent.
Result<std::shared_ptr<interfaces::Mailer>> Init(const interfaces::Env& env);

// The address a From text names: the part inside angle brackets, or the whole text.
std::string EnvelopeAddress(std::string_view from);

// The RFC 5322 date of a moment, in UTC: "Mon, 04 Jan 2027 11:42:48 +0000".
std::string MailDate(std::time_t t);

// "<random@domain>", the domain being that of the address (localhost when it has none).
std::string NewMessageId(std::string_view address);

}  // namespace nookery::services::mailer

#pragma once
// Outbound mail: one plain-text message to one recipient over SMTP, logging in with LOGIN.
//
//  - Init builds the mailer from the settings; it is disabled (every Send succeeds at once) when
//    any of the four mail settings is empty after trimming.
//  - Mailer::Send builds the message and runs one SMTP exchange (smtp.hpp) per call.
//  - MailerAuth answers the server's LOGIN challenges during that exchange.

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

// The LOGIN authenticator of one exchange.
class MailerAuth {
 public:
  MailerAuth(std::string username, std::string password)
      : username(std::move(username)), password(std::move(password)) {}

  Result<AuthStart> Start(const ServerInfo& server) const;

  // The answer to one decoded challenge; no answer when the server expects nothing more.
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;

 private:
  std::string username;
  std::string password;
};

MailerAuth GetMailerAuth(std::string username, std::string password);

class Mailer final : public interfaces::Mailer {
 public:
  // A disabled mailer.
  Mailer() = default;
  Mailer(std::string host, std::string port, std::string user, std::string password);

  MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const override;
  // Both parts Base64-encoded, so no line of either can break the 998-octet limit of SMTP.
  MaybeError SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                             std::string_view html) const override;

  bool IsEnabled() const { return isEnabled; }

 private:
  bool isEnabled = false;
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // kept in memory only; never logged or put in an error
};

// Never fails: wrong settings show only when a mail is sent.
std::shared_ptr<interfaces::Mailer> Init(const interfaces::Env& env);

}  // namespace nookery::services::mailer

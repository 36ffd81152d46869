/*
 * Turns the mail settings into a mailer, and each mail into a finished message that is handed to
 * SendMail. Init parses and trims the settings; a disabled mailer reports success, sends nothing
 * and counts nothing. Both send methods refuse line breaks in the subject and sender, add their
 * content to common headers and pass the result to Deliver, which picks the login. During the
 * exchange MailerAuth answers the server's challenges.
 */
#include "internal/services/mailer/mailer.hpp"

#include <algorithm>
#include <cctype>

#include "internal/core/ascii.hpp"
#include "internal/core/base64.hpp"
#include "internal/core/random.hpp"
#include "internal/http/http_date.hpp"
#include "internal/services/mailer/smtp.hpp"

namespace nookery::services::mailer {
namespace {

// The cast matters: isspace is undefined for a negative char, which a byte of UTF-8 text can be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Some servers end their prompts with a NUL, as C strings; it is no part of the word.
std::string TrimPrompt(std::string_view text) {
  auto blank = [](char c) { return c == '\0' || IsSpace(c); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Base64 in lines of 76 characters, each ended by CR LF.
void AppendBase64Lines(std::string& out, std::string_view bytes) {
  const std::string encoded = EncodeBase64(bytes);
  // append stops at the end of the text, so the last line may be shorter: 200 characters give
  // lines of 76, 76 and 48.
  for (std::size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
}

}  // namespace

Result<AuthStart> MailerAuth::Start(const ServerInfo& /*server*/) const {
  // The leading '\0' is a char, so it is joined as a real zero byte. User u and password p give
  // the four bytes NUL u NUL p.
  if (mechanism == Mechanism::kPlain) {
    // No authorisation identity: the server takes the login's own.
    return AuthStart{.mechanism = "PLAIN", .initial_response = '\0' + username + '\0' + password};
  }
  // With no initial response the server prompts for name and password, and Next answers each
  // prompt.
  return AuthStart{.mechanism = "LOGIN", .initial_response = std::nullopt};
}

// Reduces the challenge to lower case without outer blanks or a final colon, so "Username:" and
// "username" are the same prompt. No state is kept between rounds.
Result<std::optional<std::string>> MailerAuth::Next(std::string_view challenge, bool more) const {
  std::string text = TrimPrompt(challenge);
  if (text.ends_with(':')) text.pop_back();
  text = ToLowerAscii(text);
  if (!more) return std::optional<std::string>();
  if (mechanism == Mechanism::kPlain) {
    // A server that did not take the initial response asks again with an empty challenge.
    if (text.empty()) return std::optional<std::string>('\0' + username + '\0' + password);
    return std::unexpected(Error("unexpected server challenge: " + text));
  }
  // Blanks inside do not count either: some servers prompt "User Name:".
  std::string word;
  for (char c : text) {
    if (!IsSpace(c)) word.push_back(c);
  }
  // The prompt decides the answer, not its position, so a server may ask in either order.
  if (word == "username") return std::optional<std::string>(username);
  if (word == "password") return std::optional<std::string>(password);
  return std::unexpected(Error("unexpected server challenge: " + text));
}

MailerAuth GetMailerAuth(std::string username, std::string password) {
  return MailerAuth(std::move(username), std::move(password));
}

// Case and outer blanks do not count: " Plain " gives kPlain. The error quotes the setting in its
// own case, not the lowered copy.
Result<Login> ParseLogin(std::string_view setting) {
  const std::string value = ToLowerAscii(Trim(setting));
  if (value.empty() || value == "login") return Login::kLogin;
  if (value == "plain") return Login::kPlain;
  if (value == "none") return Login::kNone;
  return std::unexpected(Error("SMTP_AUTH must be login, plain or none, not \"" + Trim(setting) + "\""));
}

std::string EnvelopeAddress(std::string_view from) {
  // The last '<' is taken, so one inside a display name is passed over. For "Box <a@b>" open is 4
  // and close is 8, and substr(5, 3) gives "a@b". Without a '>' after it, the whole text is used.
  const auto open = from.rfind('<');
  if (open != std::string_view::npos) {
    const auto close = from.find('>', open);
    if (close != std::string_view::npos) return Trim(from.substr(open + 1, close - open - 1));
  }
  return Trim(from);
}

std::string MailDate(std::time_t t) {
  // The same fixed form as HTTP's, with the numeric zone that mail prefers to "GMT".
  std::string date = http::FormatHTTPDate(t);
  date.replace(date.size() - 3, 3, "+0000");
  return date;
}

std::string NewMessageId(std::string_view address) {
  const auto at = address.rfind('@');
  // npos is handled apart because npos + 1 wraps to 0 and would take the whole text as the domain.
  // An address ending in '@' also falls to localhost.
  std::string_view domain = at == std::string_view::npos ? "" : address.substr(at + 1);
  if (domain.empty()) domain = "localhost";
  return "<" + GenerateRandomString(24) + "@" + std::string(domain) + ">";
}

// Even a disabled mailer gets counters, since Counts reads them without a null check.
Mailer::Mailer() : counters(std::make_shared<Counters>()) {}

// envelope_from is computed from the settings member, not the moved-from parameter, so settings
// must stay declared before envelope_from in the class.
Mailer::Mailer(MailSettings s)
    : isEnabled(true),
      settings(std::move(s)),
      envelope_from(EnvelopeAddress(settings.from)),
      counters(std::make_shared<Counters>()) {}

Mailer::Mailer(std::string host, std::string port, std::string user, std::string password)
    : Mailer(MailSettings{.host = std::move(host),
                          .port = std::move(port),
                          .user = user,
                          .password = std::move(password),
                          .from = user,
                          .login = Login::kLogin}) {}

MailCounts Mailer::Counts() const {
  return MailCounts{.alert = {counters->alert_sent.load(), counters->alert_failed.load()},
                    .digest = {counters->digest_sent.load(), counters->digest_failed.load()}};
}

// The block has no blank line at its end, so that each caller can add its content headers. Nothing
// is checked here: the callers test subject and sender, and SendMail tests the recipient.
std::string Mailer::Headers(std::string_view to, std::string_view subject) const {
  std::string out;
  out.reserve(to.size() + settings.from.size() + subject.size() + 192);
  out.append("To: ").append(to).append("\r\n");
  out.append("From: ").append(settings.from).append("\r\n");
  out.append("Subject: ").append(subject).append("\r\n");
  out.append("Date: ").append(MailDate(std::time(nullptr))).append("\r\n");
  out.append("Message-ID: ").append(NewMessageId(envelope_from)).append("\r\n");
  out.append("MIME-Version: 1.0\r\n");
  return out;
}

MaybeError Mailer::Deliver(std::string_view to, std::string_view message) const {
  std::optional<MailerAuth> auth;
  if (settings.login != Login::kNone) {
    auth.emplace(settings.user, settings.password,
                 settings.login == Login::kPlain ? Mechanism::kPlain : Mechanism::kLogin);
  }
  return SendMail(settings.host, settings.port, auth, envelope_from, to, message);
}

MaybeError Mailer::Send(std::string_view to, std::string_view subject, std::string_view body) const {
  if (!isEnabled) return std::nullopt;
  MaybeError result;
  // The subject and the sender are header lines like the recipient: a line break would start new headers.
  if (HasLineBreak(subject) || HasLineBreak(settings.from)) {
    result = Error(std::string(kLineBreakMessage));
  } else {
    std::string message = Headers(to, subject);
    message.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n");
    message.append("\r\n");
    // The body goes in as it is; EncodeData puts line ends and leading dots right when the message
    // is sent.
    message.append(body).append("\r\n");
    result = Deliver(to, message);
  }
  // A set result is an error. Refused and failed mails both arrive here, so a call counts once
  // either way.
  ++(result ? counters->alert_failed : counters->alert_sent);
  return result;
}

MaybeError Mailer::SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                                   std::string_view html) const {
  if (!isEnabled) return std::nullopt;
  MaybeError result;
  if (HasLineBreak(subject) || HasLineBreak(settings.from)) {
    result = Error(std::string(kLineBreakMessage));
  } else {
    // Base64 never holds "=_", so the boundary cannot occur inside a part.
    static constexpr std::string_view kBoundary = "=_nookery_alternative_=";
    std::string message = Headers(to, subject);
    message.reserve(message.size() + (text.size() + html.size()) * 4 / 3 + 384);
    message.append("Content-Type: multipart/alternative; boundary=\"").append(kBoundary).append("\"\r\n");
    message.append("\r\n");
    // Plain text comes first: in multipart/alternative the later part is preferred, so a reader
    // that can show HTML picks that.
    const std::pair<std::string_view, std::string_view> parts[] = {{"text/plain", text}, {"text/html", html}};
    for (const auto& [type, body] : parts) {
      message.append("--").append(kBoundary).append("\r\n");
      message.append("Content-Type: ").append(type).append("; charset=\"UTF-8\"\r\n");
      message.append("Content-Transfer-Encoding: base64\r\n\r\n");
      AppendBase64Lines(message, body);
    }
    message.append("--").append(kBoundary).append("--\r\n");
    result = Deliver(to, message);
  }
  ++(result ? counters->digest_failed : counters->digest_sent);
  return result;
}

Result<std::shared_ptr<interfaces::Mailer>> Init(const interfaces::Env& env) {
  // Checked first, so an unknown login is an error even when empty settings would have disabled
  // the mailer.
  auto login = ParseLogin(env.GetSMTPAuth());
  if (!login) return std::unexpected(login.error());
  MailSettings s{.host = Trim(env.GetSMTPHost()),
                 .port = Trim(env.GetSMTPPort()),
                 .user = Trim(env.GetSMTPUser()),
                 .password = Trim(env.GetSMTPPassword()),
                 .from = Trim(env.GetSMTPFrom()),
                 .login = *login};
  // Must come before the check below, which then accepts an empty sender when a user is set.
  if (s.from.empty()) s.from = s.user;
  const bool has_login = !s.user.empty() && !s.password.empty();
  // A relay without login needs only host, port and sender. The other two modes also need user and
  // password, so a missing password alone disables the mailer.
  if (s.host.empty() || s.port.empty() || s.from.empty() || (s.login != Login::kNone && !has_login)) {
    return std::shared_ptr<interfaces::Mailer>(std::make_shared<Mailer>());
  }
  return std::shared_ptr<interfaces::Mailer>(std::make_shared<Mailer>(std::move(s)));
}

}  // namespace nookery::services::mailer

/*
 * Builds mail messages, as plain text or as a text and HTML pair, and answers the server's prompts
 * during the LOGIN exchange. Init reads the settings and decides which kind of Mailer the program
 * gets. Both send methods follow one path: they return success at once when isEnabled is false,
 * refuse a subject with a line break, assemble the whole message in memory, and pass it to
 * SendMail with a fresh MailerAuth holding the user and password.
 */
#include "internal/services/mailer/mailer.hpp"

#include <algorithm>
#include <cctype>

#include "internal/core/base64.hpp"
#include "internal/services/mailer/smtp.hpp"

namespace nookery::services::mailer {
namespace {

// The cast is needed because std::isspace is undefined for negative values, which bytes above 127
// become where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A lone CR or a lone LF counts as well as the pair.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Base64 in lines of 76 characters, each ended by CR LF.
void AppendBase64Lines(std::string& out, std::string_view bytes) {
  const std::string encoded = EncodeBase64(bytes);
  // append stops at the end of the string, so the last line may be shorter: 60 bytes encode to 80
  // characters, giving lines of 76 and 4. Empty input adds no line.
  for (std::size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
}

}  // namespace

// With no initial response, the username and password are sent only as answers to the prompts
// handled in Next.
Result<AuthStart> MailerAuth::Start(const ServerInfo& /*server*/) const {
  return AuthStart{.mechanism = "LOGIN", .initial_response = std::nullopt};
}

// Prompts are matched as plain text, regardless of case, blanks and one closing colon: "User
// Name:" becomes "user name", then "username", and is answered with the username. Any other prompt
// is an error, so credentials are never sent in reply to an unknown question.
Result<std::optional<std::string>> MailerAuth::Next(std::string_view challenge, bool more) const {
  std::string text = Trim(challenge);
  if (text.ends_with(':')) text.pop_back();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // When no further answer is expected, the text is not examined and the empty optional means
  // there is nothing to send.
  if (!more) return std::optional<std::string>();
  // Blanks inside do not count either: some servers prompt "User Name:".
  std::string word;
  for (char c : text) {
    if (!IsSpace(c)) word.push_back(c);
  }
  if (word == "username") return std::optional<std::string>(username);
  if (word == "password") return std::optional<std::string>(password);
  return std::unexpected(Error("unexpected server challenge: " + text));
}

MailerAuth GetMailerAuth(std::string username, std::string password) {
  return MailerAuth(std::move(username), std::move(password));
}

Mailer::Mailer(std::string host, std::string port, std::string user, std::string password)
    : isEnabled(true),
      host(std::move(host)),
      port(std::move(port)),
      user(std::move(user)),
      password(std::move(password)) {}

MaybeError Mailer::Send(std::string_view to, std::string_view subject, std::string_view body) const {
  if (!isEnabled) return std::nullopt;
  // The subject is a header line like the addresses: a line break in it would start new headers.
  if (HasLineBreak(subject)) return Error(std::string(kLineBreakMessage));

  std::string message;
  message.reserve(to.size() + user.size() + subject.size() + body.size() + 96);
  message.append("To: ").append(to).append("\r\n");
  message.append("From: ").append(user).append("\r\n");
  message.append("Subject: ").append(subject).append("\r\n");
  message.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n");
  // The empty line ends the headers; without it the body would be read as more of them.
  message.append("\r\n");
  message.append(body).append("\r\n");

  return SendMail(host, port, GetMailerAuth(user, password), user, to, message);
}

MaybeError Mailer::SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                                   std::string_view html) const {
  if (!isEnabled) return std::nullopt;
  if (HasLineBreak(subject)) return Error(std::string(kLineBreakMessage));
  // Base64 never holds "=_", so the boundary cannot occur inside a part.
  static constexpr std::string_view kBoundary = "=_nookery_alternative_=";

  std::string message;
  // Base64 turns 3 bytes into 4 characters; the 512 leaves room for headers, boundaries and line
  // ends. This is only a reservation, and a longer message still grows.
  message.reserve(to.size() + user.size() + subject.size() + (text.size() + html.size()) * 4 / 3 + 512);
  message.append("To: ").append(to).append("\r\n");
  message.append("From: ").append(user).append("\r\n");
  message.append("Subject: ").append(subject).append("\r\n");
  message.append("MIME-Version: 1.0\r\n");
  message.append("Content-Type: multipart/alternative; boundary=\"").append(kBoundary).append("\"\r\n");
  message.append("\r\n");
  // The order matters: in multipart/alternative the last part a reader can show is the preferred
  // one, so HTML follows the plain text.
  const std::pair<std::string_view, std::string_view> parts[] = {{"text/plain", text}, {"text/html", html}};
  for (const auto& [type, body] : parts) {
    message.append("--").append(kBoundary).append("\r\n");
    message.append("Content-Type: ").append(type).append("; charset=\"UTF-8\"\r\n");
    message.append("Content-Transfer-Encoding: base64\r\n\r\n");
    AppendBase64Lines(message, body);
  }
  // The two trailing hyphens mark the end of the last part.
  message.append("--").append(kBoundary).append("--\r\n");
  return SendMail(host, port, GetMailerAuth(user, password), user, to, message);
}

// Settings are trimmed before the test, so one made only of blanks counts as missing, and blanks
// around a password are not kept. A single missing setting is enough to get the
// default-constructed Mailer.
std::shared_ptr<interfaces::Mailer> Init(const interfaces::Env& env) {
  std::string host = Trim(env.GetSMTPHost());
  std::string port = Trim(env.GetSMTPPort());
  std::string user = Trim(env.GetSMTPUser());
  std::string password = Trim(env.GetSMTPPassword());
  if (host.empty() || port.empty() || user.empty() || password.empty()) return std::make_shared<Mailer>();
  return std::make_shared<Mailer>(std::move(host), std::move(port), std::move(user), std::move(password));
}

}  // namespace nookery::services::mailer

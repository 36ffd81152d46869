// The mailer against a real SMTP server (Debian's aiosmtpd with its own prompts and mechanisms,
// tests/mailer/smtp_server.py): each test starts its own server on a free port in its own
// directory and reads what the server recorded, and how Python's mail parser read each message.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "internal/core/base64.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "internal/services/mailer/smtp.hpp"
#include "tests/mailer/smtp_peer.hpp"
#include "tests/mailer/test_env.hpp"

namespace nookery::services::mailer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::Base64Decode;
using testing::ExpectMailForm;
using testing::Python;
using testing::RandomText;
using testing::ReadFile;
using testing::RunToEnd;
using testing::Script;
using testing::ServerOptions;
using testing::SmtpServer;

// A local IPv4 address that is not loopback, so that a connection to it does not count as
// loopback although it never leaves the host; empty when the host has none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  // The loop stops at the first match because a filled `found` ends it, so the order of the
  // interface list decides which address is used.
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface without an address has a null `ifa_addr`, so that check has to come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

// A received message cut into its header lines (name, value) and its body.
struct Received {
  // A vector of pairs, not a map: it keeps the order and any repeated header, so comparing Names()
  // with a full list also catches a header that is doubled, missing or out of place.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  explicit Received(const std::string& data) {
    // The first empty line ends the headers. Without one `end` is npos, so the whole text is read
    // as headers and the body stays empty.
    const auto end = data.find("\r\n\r\n");
    body = end == std::string::npos ? "" : data.substr(end + 4);
    std::stringstream in(data.substr(0, end));
    for (std::string line; std::getline(in, line);) {
      // getline cuts at LF and leaves the CR of each CRLF behind; it would otherwise end up in the
      // value and break the exact comparisons.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(": ");
      // Splits at the first ": " only, so "Subject: a: b" gives "Subject" and "a: b". A line
      // without that separator becomes a name with an empty value, which makes a comparison of
      // Names() fail visibly.
      headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
    }
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
  // Returns the first header of that name, compared with case. A missing header and an empty one
  // both give "", so presence has to be checked through Names().
  std::string Value(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return "";
  }
};

// The directory, certificates and account are made once for the suite and shared through static
// members, while each call of Start() gives a fresh server. Tests that change shared state, such
// as SSL_CERT_FILE, have to put it back.
class MailerSmtp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nookery-mailer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    certs_ = root_ / "certs";
    // The script that makes the certificates is the one named by Script(); its output goes to a
    // log so that a failure here can show the reason.
    int rc = RunToEnd({Python(), Script().string(), "certs", certs_.string()}, root_ / "certs.log");
    ASSERT_EQ(rc, 0) << ReadFile(root_ / "certs.log");
    // The part after the @ matters: tests without a separate sender expect "localhost" as the
    // domain of the mail.
    user_ = "alerts-" + RandomText("abcdefghijklmnopqrstuvwxyz0123456789", 10) + "@localhost";
    // Punctuation and a colon on purpose: the password travels Base64-encoded and must arrive whole.
    password_ = RandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#%&*+-=:;?@^_~", 24);
    // OpenSSL takes its default CA file from this variable, so the suite's own CA is trusted in
    // this process without touching the system's store.
    setenv("SSL_CERT_FILE", (certs_ / "ca.pem").c_str(), 1);
  }

  static void TearDownTestSuite() {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A fatal assertion cannot be used in a function that returns a value, so a server that did not
  // start is still returned. That is why the tests repeat ASSERT_TRUE(server->Ready()) before they
  // go on.
  std::unique_ptr<SmtpServer> Start(const ServerOptions& options = {}) {
    // The counter is shared by the suite and raised before use, giving server-1, server-2 and so
    // on, so two servers never write their records into the same directory.
    auto dir = root_ / ("server-" + std::to_string(++servers_));
    auto server = std::make_unique<SmtpServer>(dir, certs_, options, user_, password_);
    EXPECT_TRUE(server->Ready()) << server->Log();
    return server;
  }

  // The defaults are evaluated at each call, so they pick up the account made in SetUpTestSuite.
  // An empty `from` makes the user the sender, and an empty `auth` selects LOGIN.
  static std::shared_ptr<interfaces::Mailer> MailerFor(const std::string& host, const std::string& port,
                                                       const std::string& password = password_,
                                                       const std::string& from = "", const std::string& auth = "",
                                                       const std::string& user = user_) {
    auto built = Init(testing::MailEnv(host, port, user, password, from, auth));
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a mailer.
    EXPECT_TRUE(built.has_value()) << built.error().message();
    return built ? *built : nullptr;
  }

  static inline fs::path root_;
  static inline fs::path certs_;
  static inline std::string user_;
  static inline std::string password_;
  static inline int servers_ = 0;
};

constexpr std::string_view kTo = "ops@example.com";
constexpr std::string_view kSubject = "AUTO - Nookery error";

TEST_F(MailerSmtp, DeliversThroughStartTlsWithExactHeadersAndBody) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  auto m = MailerFor("localhost", server->Port());

  struct Case {
    std::string name, body, arrives;  // `arrives`: the body part of the stored message
  };
  // What arrives is the body with each bare LF turned into CRLF and one more CRLF added at the
  // end, even after a body that already ends in one. Lines with leading dots come back unchanged:
  // the dot added for the transfer is taken off again by the server.
  const std::vector<Case> cases = {
      {"plain UTF-8", "Grüße: pq: relation \"things\" does not exist", "Grüße: pq: relation \"things\" does not exist\r\n"},
      {"dot lines", ".starts with a dot\n.\n..two dots\nend", ".starts with a dot\r\n.\r\n..two dots\r\nend\r\n"},
      {"bare LF", "one\ntwo\n\nfour", "one\r\ntwo\r\n\r\nfour\r\n"},
      {"CRLF kept", "one\r\ntwo\r\n", "one\r\ntwo\r\n\r\n"},
  };
  std::set<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The clock is read on both sides of Send, because the mail is dated somewhere in between and
    // an exact second would make the test fail at random.
    const std::time_t before = std::time(nullptr);
    auto err = m->Send(kTo, kSubject, c.body);
    const std::time_t after = std::time(nullptr);
    ASSERT_FALSE(err.has_value()) << err->message() << "\n" << server->Log();
    auto messages = server->Events("message");
    // One server records all the cases, so after case i there must be i + 1 messages and the
    // newest is the last. The check is fatal because back() needs a non-empty list.
    ASSERT_EQ(messages.size(), i + 1);
    const auto& msg = messages.back();
    EXPECT_EQ(msg.at("mail_from").as_string(), user_);
    ASSERT_EQ(msg.at("rcpt_tos").as_array().size(), 1u);
    EXPECT_EQ(msg.at("rcpt_tos").as_array()[0].as_string(), kTo);
    ExpectMailForm(msg, before, after, "localhost");

    // The server records the raw message in Base64, so its line ends and non-ASCII bytes reach the
    // test unchanged.
    const Received got(Base64Decode(msg.at("data").as_string()));
    EXPECT_EQ(got.Names(), (std::vector<std::string>{"To", "From", "Subject", "Date", "Message-ID", "MIME-Version",
                                                     "Content-Type"}));
    EXPECT_EQ(got.Value("To"), kTo);
    EXPECT_EQ(got.Value("From"), user_);
    EXPECT_EQ(got.Value("Subject"), kSubject);
    EXPECT_EQ(got.Value("Content-Type"), "text/plain; charset=\"UTF-8\"");
    EXPECT_EQ(got.body, c.arrives);
    // insert reports false for a value already in the set, which is kept across all the cases and
    // so compares each ID with the earlier ones.
    EXPECT_TRUE(ids.insert(got.Value("Message-ID")).second) << "a Message-ID came twice";
  }

  // Every login happened inside TLS, was accepted, and each session ended with QUIT.
  auto logins = server->Events("auth");
  ASSERT_EQ(logins.size(), cases.size());
  for (const auto& a : logins) {
    EXPECT_TRUE(a.at("success").as_bool());
    EXPECT_TRUE(a.at("tls").as_bool());
    EXPECT_EQ(a.at("mechanism").as_string(), "LOGIN");
  }
  for (const auto& mail : server->Events("mail")) EXPECT_TRUE(mail.at("authenticated").as_bool());
  // As many QUITs as mails: each Send opens a session of its own and closes it, although one
  // mailer is used throughout.
  EXPECT_EQ(server->Events("quit").size(), cases.size());
  for (const auto& e : server->Events("ehlo")) EXPECT_EQ(e.at("hostname").as_string(), "localhost");
}

TEST_F(MailerSmtp, VerifiesCertificateForAnIpAddressHost) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  // With a numeric host the certificate has to match the address rather than a DNS name; the other
  // TLS tests connect to "localhost".
  auto err = MailerFor("127.0.0.1", server->Port())->Send(kTo, kSubject, "by address");
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(server->Events("message").size(), 1u);
}

TEST_F(MailerSmtp, DigestHasTheSameHeadersAndBothParts) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  auto m = MailerFor("localhost", server->Port(), password_, "Nookery <house@example.org>");
  const std::time_t before = std::time(nullptr);
  auto err = m->SendAlternative("ann@example.com", "Reminders for 2027-01-04", "Milk\n.dot", "<p>Milk</p>");
  const std::time_t after = std::time(nullptr);
  ASSERT_FALSE(err.has_value()) << err->message();
  auto messages = server->Events("message");
  ASSERT_EQ(messages.size(), 1u);
  // The domain comes from the address inside the angle brackets, not from the login, which is at
  // localhost.
  ExpectMailForm(messages[0], before, after, "example.org");
  EXPECT_EQ(messages[0].at("mail_from").as_string(), "house@example.org");
  const Received got(Base64Decode(messages[0].at("data").as_string()));
  EXPECT_EQ(got.Names(), (std::vector<std::string>{"To", "From", "Subject", "Date", "Message-ID", "MIME-Version",
                                                   "Content-Type"}));
  EXPECT_EQ(got.Value("From"), "Nookery <house@example.org>");
  EXPECT_EQ(got.Value("Content-Type"), "multipart/alternative; boundary=\"=_nookery_alternative_=\"");
  // Both parts travel in Base64, so the bare LF and the leading dot survive as they are: the
  // encoded text holds neither. The samples are short enough to fit on one encoded line, so a
  // plain search finds them.
  EXPECT_NE(got.body.find(EncodeBase64("Milk\n.dot")), std::string::npos) << got.body;
  EXPECT_NE(got.body.find(EncodeBase64("<p>Milk</p>")), std::string::npos) << got.body;
}

TEST_F(MailerSmtp, SenderComesFromSmtpFromOrTheUser) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  struct Case {
    std::string from;                      // SMTP_FROM
    std::string header, envelope, domain;  // what arrives
  };
  // The header keeps the display name while the envelope takes the bare address, and the
  // Message-ID domain follows the envelope. Blanks around the setting are trimmed, as the last
  // case shows.
  const std::vector<Case> cases = {
      {"", user_, user_, "localhost"},
      {"house@example.org", "house@example.org", "house@example.org", "example.org"},
      {" Nookery <house@mail.example.net> ", "Nookery <house@mail.example.net>", "house@mail.example.net",
       "mail.example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::time_t before = std::time(nullptr);
    auto err = MailerFor("localhost", server->Port(), password_, c.from)->Send(kTo, kSubject, "who sends");
    const std::time_t after = std::time(nullptr);
    ASSERT_FALSE(err.has_value()) << err->message();
    auto messages = server->Events("message");
    ASSERT_FALSE(messages.empty());
    const auto& msg = messages.back();
    EXPECT_EQ(msg.at("mail_from").as_string(), c.envelope);
    ExpectMailForm(msg, before, after, c.domain);
    // This is how Python's parser understood the From line. Exactly one address means that the
    // display name was not taken for a second one.
    const auto& read = msg.at("read").as_object();
    EXPECT_EQ(read.at("from").as_string(), c.header);
    ASSERT_EQ(read.at("from_addresses").as_array().size(), 1u);
    EXPECT_EQ(read.at("from_addresses").as_array()[0].as_string(), c.envelope);
    // The login stays SMTP_USER's.
    EXPECT_TRUE(server->Events("auth").back().at("success").as_bool());
  }
}

TEST_F(MailerSmtp, LogsInWithTheServersOwnPromptsAndMechanisms) {
  struct Case {
    std::string name, auth;  // SMTP_AUTH
    bool tls;
    std::string mechanism;
    bool initial_response;
  };
  // LOGIN sends no initial response because it waits for the server's prompts; PLAIN sends the
  // credentials along with the AUTH command. "LOGIN" and "Plain" also show that the setting is
  // read without regard to case.
  const std::vector<Case> cases = {
      {"login over STARTTLS", "login", true, "LOGIN", false},
      {"login by default", "", true, "LOGIN", false},
      {"plain over STARTTLS", "plain", true, "PLAIN", true},
      {"login on loopback", "LOGIN", false, "LOGIN", false},
      {"plain on loopback", "Plain", false, "PLAIN", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `cert` gives a server without STARTTLS. It then has to offer AUTH on the open
    // connection, so the two options change together.
    auto server = Start({.cert = c.tls ? "server" : "", .auth_without_tls = !c.tls});
    ASSERT_TRUE(server->Ready());
    auto err = MailerFor("localhost", server->Port(), password_, "", c.auth)->Send(kTo, kSubject, "hello");
    ASSERT_FALSE(err.has_value()) << err->message() << "\n" << server->Log();
    auto commands = server->Events("auth-command");
    // One command per session: the mailer picked its mechanism at once and did not try another
    // first.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].at("mechanism").as_string(), c.mechanism);
    EXPECT_EQ(commands[0].at("initial_response").as_bool(), c.initial_response);
    auto logins = server->Events("auth");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].at("success").as_bool());
    EXPECT_EQ(logins[0].at("tls").as_bool(), c.tls);
    auto mails = server->Events("mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].at("authenticated").as_bool());
    EXPECT_EQ(server->Events("message").size(), 1u);
  }
}

TEST_F(MailerSmtp, RelayWithoutLoginTakesMailWhenAuthIsNone) {
  struct Case {
    std::string name;
    ServerOptions server;
  };
  // The last case matters most: a server that offers AUTH must still see no login when the setting
  // is "none".
  const std::vector<Case> cases = {
      {"no AUTH, no TLS", {.cert = ""}},
      {"HELO only", {.cert = "", .refuse_ehlo = true}},
      {"STARTTLS, AUTH offered but not needed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Start(c.server);
    ASSERT_TRUE(server->Ready());
    // No account at all: the sender is SMTP_FROM.
    auto m = MailerFor("localhost", server->Port(), "", "house@example.org", "none", "");
    const std::time_t before = std::time(nullptr);
    auto err = m->Send(kTo, kSubject, "through the relay");
    const std::time_t after = std::time(nullptr);
    ASSERT_FALSE(err.has_value()) << err->message() << "\n" << server->Log();
    EXPECT_TRUE(server->Events("auth-command").empty());
    auto mails = server->Events("mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_FALSE(mails[0].at("authenticated").as_bool());
    EXPECT_EQ(mails[0].at("address").as_string(), "house@example.org");
    auto messages = server->Events("message");
    ASSERT_EQ(messages.size(), 1u);
    ExpectMailForm(messages[0], before, after, "example.org");
  }
}

TEST_F(MailerSmtp, UnexpectedChallengeCancelsLoginAndQuits) {
  auto server = Start({.unknown_prompt = "Realm:"});
  ASSERT_TRUE(server->Ready());
  auto err = MailerFor("localhost", server->Port())->Send(kTo, kSubject, "never sent");
  ASSERT_TRUE(err.has_value());
  // The prompt is quoted in its normalized form: "Realm:" is lowercased and loses its trailing
  // colon.
  EXPECT_EQ(err->message(), "unexpected server challenge: realm");

  auto responses = server->Events("auth-response");
  ASSERT_EQ(responses.size(), 1u);
  // A lone "*" is how an SMTP client cancels an AUTH exchange. Without it the server would still
  // be waiting for an answer and would read the following QUIT as one.
  EXPECT_EQ(responses[0].at("line").as_string(), "*");
  EXPECT_EQ(server->Events("quit").size(), 1u);
  EXPECT_TRUE(server->Events("mail").empty());
}

TEST_F(MailerSmtp, RefusedLoginReturnsServerReply) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  for (const std::string auth : {"login", "plain"}) {
    SCOPED_TRACE(auth);
    // A single extra character makes the password wrong while the account stays right.
    auto m = MailerFor("localhost", server->Port(), password_ + "x", "", auth);
    auto err = m->Send(kTo, kSubject, "never sent");
    ASSERT_TRUE(err.has_value());
    // 535 is SMTP's code for rejected credentials; the server's reply becomes the error text, code
    // first.
    EXPECT_TRUE(err->message().starts_with("535 ")) << err->message();
    // The password that was sent begins with `password_`, so this search would also find the wrong
    // one if it were quoted in the error.
    EXPECT_EQ(err->message().find(password_), std::string::npos);
  }
  EXPECT_TRUE(server->Events("message").empty());
}

TEST_F(MailerSmtp, LineBreaksInHeaderFieldsAreRefusedBeforeConnecting) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  struct Case {
    std::string user, to, subject, from = "";
  };
  // The breaks cover CRLF, a lone LF, a lone CR and one at the very end, in the recipient, the
  // login name, the subject and the sender. In the fourth case `from` is empty, so the user's name
  // is also the sender and carries the break into the headers.
  const std::vector<Case> cases = {
      {user_, "ops@example.com\r\nRCPT TO:<other@example.com>", "s"},
      {user_, "ops@example.com\n", "s"},
      {user_, "ops@\rexample.com", "s"},
      {"alerts@localhost\r\nRCPT TO:<x@example.com>", "ops@example.com", "s"},
      {user_, "ops@example.com", "error\r\nBcc: other@example.com"},
      // A break in the display name alone would leave the envelope clean and the headers not.
      {user_, "ops@example.com", "s", "Nookery\r\nBcc: other@example.com\r\n <house@example.org>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + "|" + c.user + "|" + c.subject + "|" + c.from);
    auto m = MailerFor("localhost", server->Port(), password_, c.from, "", c.user);
    // Both kinds of mail are sent while the list is built, before the first check runs, so a
    // failed assertion does not keep the second from being tried.
    for (auto err : {m->Send(c.to, c.subject, "body"), m->SendAlternative(c.to, c.subject, "body", "<p>body</p>")}) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), kLineBreakMessage);
    }
  }
  // The server is up and would have recorded a connection, so an empty list shows that the fields
  // were checked first.
  EXPECT_TRUE(server->Events("connect").empty());
}

TEST_F(MailerSmtp, DisabledMailerSucceedsWithoutConnecting) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  // A host made of blanks counts as unset and disables the mailer, although the port and the
  // account are valid.
  auto m = MailerFor("   ", server->Port());
  // No error means success here: a caller cannot tell a dropped mail from a delivered one by this
  // result.
  EXPECT_FALSE(m->Send(kTo, kSubject, "dropped").has_value());
  EXPECT_TRUE(server->Events("connect").empty());
}

// A port that was free a moment ago and has no listener now.
std::string DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // The chosen port is known only after bind, and must be read before the socket is closed.
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The socket never listened, so once it is closed a connection to this port is refused at once
  // instead of waiting for a timeout.
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

TEST_F(MailerSmtp, ServerDownIsAConnectionError) {
  auto err = MailerFor("127.0.0.1", DeadPort())->Send(kTo, kSubject, "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->message().starts_with("smtp: cannot connect to 127.0.0.1:")) << err->message();
}

TEST_F(MailerSmtp, CountsMailsSentAndFailedByKind) {
  auto server = Start();
  ASSERT_TRUE(server->Ready());
  // Built directly instead of through MailerFor, which returns the interface: the counters are
  // read from Mailer itself.
  Mailer m(MailSettings{.host = "localhost", .port = server->Port(), .user = user_, .password = password_,
                        .from = user_, .login = Login::kLogin});
  ASSERT_FALSE(m.Send(kTo, kSubject, "one").has_value());
  ASSERT_FALSE(m.Send(kTo, kSubject, "two").has_value());
  ASSERT_FALSE(m.SendAlternative(kTo, "digest", "text", "<p>html</p>").has_value());
  // Refused before any connection, and with the server gone: all failed.
  EXPECT_TRUE(m.SendAlternative(kTo, "two\nlines", "text", "html").has_value());
  // Read before the reset below, which destroys the object that holds the records. Three mails
  // arrived: two alerts and one digest.
  EXPECT_EQ(server->Events("message").size(), 3u);
  server.reset();
  EXPECT_TRUE(m.Send(kTo, kSubject, "three").has_value());
  EXPECT_TRUE(m.SendAlternative(kTo, "digest", "text", "<p>html</p>").has_value());

  // Alerts: "one" and "two" sent, "three" failed. Digests: one sent, two failed, namely the
  // subject with a line break and the mail after the server was gone. A refusal without any
  // connection counts as a failure too.
  const MailCounts counts = m.Counts();
  EXPECT_EQ(counts.alert.sent, 2u);
  EXPECT_EQ(counts.alert.failed, 1u);
  EXPECT_EQ(counts.digest.sent, 1u);
  EXPECT_EQ(counts.digest.failed, 2u);
}

TEST_F(MailerSmtp, UntrustedCertificateIsRefusedBeforeLogin) {
  struct Case {
    std::string name, cert, trust;
  };
  // Each case breaks one thing only: first the usual certificate is checked against a different
  // CA, then the usual CA has signed a certificate for another name.
  const std::vector<Case> cases = {
      {"unknown CA", "server", "other-ca.pem"},
      {"name mismatch", "wrongname", "ca.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the mailer is built, so that the whole attempt runs with this case's CA.
    setenv("SSL_CERT_FILE", (certs_ / c.trust).c_str(), 1);
    auto server = Start({.cert = c.cert});
    ASSERT_TRUE(server->Ready());
    auto err = MailerFor("localhost", server->Port())->Send(kTo, kSubject, "x");
    // Restored before the first assertion on the result: a fatal one leaves the test at once, and
    // the following tests would then run with the wrong CA.
    setenv("SSL_CERT_FILE", (certs_ / "ca.pem").c_str(), 1);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->message().starts_with("smtp: TLS handshake with localhost:")) << err->message();
    // No AUTH command means that the failed handshake ended the attempt before any credentials
    // were sent.
    EXPECT_TRUE(server->Events("auth-command").empty());
    EXPECT_TRUE(server->Events("message").empty());
  }
}

TEST_F(MailerSmtp, DropsPlaintextInjectedBeforeTheHandshake) {
  // The server adds plaintext after its STARTTLS reply. If those bytes stayed in the buffer, they
  // would be read as the answer to the first command inside TLS, and the replies would no longer
  // match the commands.
  auto server = Start({.inject_after_starttls = true});
  ASSERT_TRUE(server->Ready());
  auto err = MailerFor("localhost", server->Port())->Send(kTo, kSubject, "after injection");
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(server->Events("message").size(), 1u);
}

TEST_F(MailerSmtp, PasswordGoesUnencryptedOnlyToLoopback) {
  {
    // The braces end this server before the second half starts, and they run the loopback half
    // even on a host where the rest is skipped.
    auto server = Start({.cert = "", .auth_without_tls = true});
    ASSERT_TRUE(server->Ready());
    auto err = MailerFor("127.0.0.1", server->Port())->Send(kTo, kSubject, "over loopback");
    ASSERT_FALSE(err.has_value()) << err->message();
    auto logins = server->Events("auth");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_FALSE(logins[0].at("tls").as_bool());
  }

  std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this host";
  // AUTH is offered without TLS here, so a refusal can only come from the mailer. Binding to a
  // non-loopback address is what changes the outcome compared with the block above.
  auto server = Start({.cert = "", .bind = address, .auth_without_tls = true});
  ASSERT_TRUE(server->Ready());
  for (const std::string auth : {"login", "plain"}) {
    SCOPED_TRACE(auth);
    auto err = MailerFor(address, server->Port(), password_, "", auth)->Send(kTo, kSubject, "over the network");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), kPlaintextPasswordMessage);
  }
  EXPECT_TRUE(server->Events("auth-command").empty());
  // One QUIT for each mechanism: the mailer connects, sees that there is no TLS, and leaves in
  // good order without starting a login.
  EXPECT_EQ(server->Events("quit").size(), 2u);
  EXPECT_TRUE(server->Events("message").empty());
}

TEST_F(MailerSmtp, ServerWithoutAuthIsRefusedWhenALoginIsSet) {
  struct Case {
    std::string name;
    bool refuse_ehlo;
    std::string auth;
  };
  // A login that is configured but cannot be used is an error; the mail is not sent without it, as
  // the empty "mail" list below confirms.
  const std::vector<Case> cases = {
      {"EHLO without AUTH", false, "login"},
      {"HELO only", true, "login"},
      {"EHLO without AUTH, PLAIN", false, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Start({.cert = "", .refuse_ehlo = c.refuse_ehlo});
    ASSERT_TRUE(server->Ready());
    auto err = MailerFor("localhost", server->Port(), password_, "", c.auth)->Send(kTo, kSubject, "x");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), kNoAuthMessage);
    // HELO is the fallback after a refused EHLO and must not appear when EHLO was accepted.
    EXPECT_EQ(server->Events("helo").size(), c.refuse_ehlo ? 1u : 0u);
    EXPECT_TRUE(server->Events("mail").empty());
  }
}

TEST_F(MailerSmtp, MailFromCarriesAnnouncedExtensions) {
  struct Case {
    bool smtputf8;
    std::vector<std::string> options;
  };
  // The mail is the same plain ASCII both times, so what the server announces decides the
  // parameters, not the content. The comparison also fixes their order.
  for (const Case& c : {Case{false, {"BODY=8BITMIME"}}, Case{true, {"BODY=8BITMIME", "SMTPUTF8"}}}) {
    SCOPED_TRACE(c.smtputf8);
    auto server = Start({.smtputf8 = c.smtputf8});
    ASSERT_TRUE(server->Ready());
    auto err = MailerFor("localhost", server->Port())->Send(kTo, kSubject, "x");
    ASSERT_FALSE(err.has_value()) << err->message();
    auto mails = server->Events("mail");
    ASSERT_EQ(mails.size(), 1u);
    std::vector<std::string> got;
    for (const auto& o : mails[0].at("options").as_array()) got.emplace_back(o.as_string());
    EXPECT_EQ(got, c.options);
  }
}

TEST_F(MailerSmtp, SilentServerTimesOut) {
  // Accepted by the kernel, never answered: the greeting never comes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections for a listening socket even if accept is never called, so
  // connecting succeeds and the wait for the greeting is what runs out.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  // SendMail is called directly because it takes the timeouts as an argument. The 300 ms step
  // limit is the one meant to expire; connecting over loopback stays far below its 5 seconds.
  auto err = SendMail("127.0.0.1", std::to_string(ntohs(addr.sin_port)), GetMailerAuth(user_, password_), user_,
                      kTo, "To: x\r\n\r\nbody\r\n",
                      Timeouts{.connect = std::chrono::seconds(5), .step = std::chrono::milliseconds(300)});
  // The socket has to stay open until SendMail returns, or the connection would be refused or
  // reset instead of timing out.
  close(fd);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->message().find("timed out"), std::string::npos) << err->message();
}

}  // namespace
}  // namespace nookery::services::mailer

/*
 * Delivers one message over SMTP as a sequence of blocking steps with deadlines. SendMail checks
 * the addresses and runs an Exchange, which speaks the protocol in order: greeting, EHLO, STARTTLS
 * when offered, login, envelope, data, QUIT. Beneath it, Session starts each Asio operation and
 * drives a private io_context until it ends or its time runs out. Received bytes go into a
 * ReplyReader, which hands back whole replies and keeps the remainder. Replies match commands by
 * order alone, so each reply must be read before the next command goes out.
 */
#include "internal/services/mailer/smtp.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "internal/core/base64.hpp"

namespace nookery::services::mailer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A reply line longer than this, or a reply with more lines, is not a server worth waiting for.
constexpr std::size_t kMaxLineLength = 8 * 1024;
constexpr int kMaxReplyLines = 128;
// LOGIN needs two rounds; a server that keeps asking is looping, not authenticating.
constexpr int kMaxAuthRounds = 8;
// Bounds how much of a malformed server line is quoted in an error.
constexpr std::size_t kQuoteLimit = 200;


// A 334 challenge: Base64 text, possibly with blanks around it.
std::optional<std::string> Base64Decode(std::string_view in) {
  while (!in.empty() && std::isspace(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  while (!in.empty() && std::isspace(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  std::string out;
  // Text that cannot be decoded gives nullopt, which Login reports as a malformed challenge.
  if (!DecodeBase64(in, out)) return std::nullopt;
  return out;
}

std::string Quote(std::string_view text) {
  return std::string(text.substr(0, kQuoteLimit));
}

// Decides whether a password may travel unencrypted. An IPv4 loopback address mapped into IPv6
// counts too, since a socket can report its peer in that form.
bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
}

// One connection to the server. Every operation runs on a private io_context under a deadline;
// when the deadline passes the socket is closed, which ends the pending operation.
class Session {
 public:
  Session(std::string host, std::string port, Timeouts timeouts)
      : host_(std::move(host)), port_(std::move(port)), timeouts_(timeouts), socket_(io_) {}

  MaybeError Connect() {
    // end_ caps the whole exchange, and every later step deadline is cut to it. Resolving and
    // connecting share one deadline: with 10 seconds allowed and 4 spent on the lookup, 6 are left
    // to connect.
    end_ = Clock::now() + timeouts_.total;
    deadline_ = std::min(Clock::now() + timeouts_.connect, end_);
    tcp::resolver resolver(io_);
    tcp::resolver::results_type endpoints;
    error_code ec = Run(
        [&](auto done) {
          // The handler writes to the local endpoints by reference. That holds because Run does
          // not return before the handler has run, even on a timeout.
          resolver.async_resolve(host_, port_, [&, done](error_code e, tcp::resolver::results_type r) {
            endpoints = std::move(r);
            done(e);
          });
        },
        [&] { resolver.cancel(); });
    if (ec) return Error("smtp: cannot resolve " + Address() + ": " + ec.message());
    ec = Run(
        [&](auto done) {
          // Tries the resolved endpoints in turn until one accepts, all under the deadline set
          // above.
          asio::async_connect(socket_, endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
        },
        [&] { Close(); });
    if (ec) return Error("smtp: cannot connect to " + Address() + ": " + ec.message());
    return std::nullopt;
  }

  // Starts a new step: the deadline covers everything until its reply has been read.
  void BeginStep() { deadline_ = std::min(Clock::now() + timeouts_.step, end_); }

  // Takes a view without copying it: Run blocks until the operation has ended, so the caller's
  // bytes outlive it. A timeout closes the socket, and the session cannot be used after that.
  MaybeError Write(std::string_view data) {
    error_code ec = Run(
        [&](auto done) {
          auto handler = [done](error_code e, std::size_t) { done(e); };
          if (tls_) {
            asio::async_write(*tls_, asio::buffer(data.data(), data.size()), handler);
          } else {
            asio::async_write(socket_, asio::buffer(data.data(), data.size()), handler);
          }
        },
        [&] { Close(); });
    if (ec) return Error("smtp: write to " + Address() + ": " + ec.message());
    return std::nullopt;
  }

  // Looks at the buffered bytes before reading more, because one read may bring several replies or
  // only part of one. It sets no deadline itself; the caller must have begun a step.
  Result<Reply> ReadReply() {
    for (;;) {
      auto reply = replies_.Next();
      if (!reply) return std::unexpected(reply.error());
      if (*reply) return std::move(**reply);
      if (auto err = Receive()) return std::unexpected(*err);
    }
  }

  // Sends one command line and reads its reply, under one step deadline.
  Result<Reply> Command(std::string_view line) {
    BeginStep();
    std::string out(line);
    out += "\r\n";
    if (auto err = Write(out)) return std::unexpected(*err);
    return ReadReply();
  }

  MaybeError StartTls() {
    error_code ec;
    // The context must exist before the stream built on it, and it is kept as a member because it
    // has to stay for as long as the stream is used.
    ssl_.emplace(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ssl_->native_handle(), TLS1_2_VERSION);
    // OpenSSL's default trust store; SSL_CERT_FILE / SSL_CERT_DIR point it elsewhere.
    ssl_->set_default_verify_paths(ec);
    if (ec) return Error("smtp: cannot load the trusted certificates: " + ec.message());
    // With verify_peer the handshake fails when the certificate chain or the name set below does
    // not match.
    ssl_->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) return Error("smtp: " + ec.message());

    tls_.emplace(socket_, *ssl_);
    SSL* ssl = tls_->native_handle();
    // Only a test of whether the host is an IP address: no error in ec means it is one. The parsed
    // value itself is not needed.
    asio::ip::make_address(host_, ec);
    bool ok = true;
    if (!ec) {
      // An address is compared with the IP entries of the certificate. No server name is sent for
      // it, since that TLS extension carries host names only.
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str()) == 1;
    } else {
      // A wildcard must stand for a whole label: "*.host" can match, "m*.host" cannot. The name is
      // set twice, once to check the certificate and once to tell the server which one to present.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ok = SSL_set1_host(ssl, host_.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host_.c_str()) == 1;
    }
    if (!ok) return Error("smtp: cannot set up certificate verification for " + host_);

    // Whatever arrived after the 220 was sent before the handshake and is unauthenticated.
    replies_.Clear();

    BeginStep();
    ec = Run([&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); }, [&] { Close(); });
    if (ec) {
      std::string why = ec.message();
      // The handshake error is general; the verify result adds the certificate's own reason, such
      // as an expired date.
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
      return Error("smtp: TLS handshake with " + Address() + " failed: " + why);
    }
    return std::nullopt;
  }

  // StartTls sets the stream before its handshake, but a failed handshake ends the exchange, so
  // Exchange asks this only before StartTls or after it has succeeded.
  bool Encrypted() const { return tls_.has_value(); }

  // Judges the address really connected to, not the configured name, which could resolve anywhere.
  // When the peer cannot be read the answer is no.
  bool PeerIsLoopback() const {
    error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    return !ec && IsLoopback(peer.address());
  }

  std::string Address() const { return host_ + ":" + port_; }

  // Also serves as the cancel action of pending operations, so it may meet a socket that is not
  // connected; errors are ignored for that reason.
  void Close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // Starts one asynchronous operation and runs it until it completes or the step deadline passes.
  template <typename Start, typename Cancel>
  error_code Run(Start start, Cancel cancel) {
    // Stays empty until the handler runs, which is how a finished operation is told from one that
    // ran out of time.
    std::optional<error_code> result;
    std::function<void(error_code)> done = [&result](error_code e) { result = e; };
    start(done);
    // An io_context that ran out of work stays stopped, and without the restart run_for would
    // return at once. If the deadline has already passed, nothing is run and the operation is
    // cancelled below.
    io_.restart();
    auto left = deadline_ - Clock::now();
    if (left > Clock::duration::zero()) io_.run_for(left);
    if (!result) {
      cancel();
      // Let the aborted operation finish so nothing refers to this frame afterwards.
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  // Reads what the server sent next, up to the step's deadline.
  MaybeError Receive() {
    std::array<char, 4096> buf;
    std::size_t got = 0;
    error_code ec = Run(
        [&](auto done) {
          auto handler = [&got, done](error_code e, std::size_t n) {
            got = n;
            done(e);
          };
          if (tls_) {
            tls_->async_read_some(asio::buffer(buf), handler);
          } else {
            socket_.async_read_some(asio::buffer(buf), handler);
          }
        },
        [&] { Close(); });
    // Fed before the error is looked at, so bytes that arrived together with it are not dropped;
    // when nothing came, got is 0 and nothing is added.
    replies_.Feed(std::string_view(buf.data(), got));
    if (ec) {
      // The first is a plain end of the connection, the second a TLS one ended without the closing
      // message. Both mean that the server hung up.
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        return Error("smtp: connection closed by " + Address());
      }
      return Error("smtp: read from " + Address() + ": " + ec.message());
    }
    return std::nullopt;
  }

  std::string host_;
  std::string port_;
  Timeouts timeouts_;
  Clock::time_point deadline_{};
  Clock::time_point end_ = Clock::time_point::max();  // of the whole exchange
  // The order of these members counts: the socket needs io_, and the TLS stream needs the socket
  // and ssl_. Members are destroyed in reverse, so each goes before what it uses.
  asio::io_context io_;
  tcp::socket socket_;
  std::optional<asio::ssl::context> ssl_;
  // Borrows socket_ instead of owning one, so Close and PeerIsLoopback work the same with and
  // without TLS.
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  ReplyReader replies_;  // bytes received and not yet consumed
};

// EHLO keywords (upper case) and their parameters; the first line is the server's greeting.
std::map<std::string, std::string> Extensions(const Reply& reply) {
  std::map<std::string, std::string> out;
  // Starts at 1 to skip the greeting. "SIZE 1000" is stored as SIZE with "1000", "STARTTLS" with
  // an empty text; a repeated keyword keeps its last parameters.
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    std::string_view line = reply.lines[i];
    auto space = line.find(' ');
    std::string keyword(line.substr(0, space));
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out[keyword] = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  }
  return out;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // Trailing blanks leave j equal to i, and no empty word is added: " LOGIN  PLAIN " gives two
    // words.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// One conversation from connect to QUIT. An unexpected but readable reply goes through Fail, which
// says QUIT first; after a failed read or write the error is returned directly, as the connection
// is no longer in step.
class Exchange {
 public:
  Exchange(const std::string& host, const std::string& port, Timeouts timeouts)
      : host_(host), session_(host, port, timeouts) {}

  MaybeError Run(const std::optional<MailerAuth>& auth, std::string_view from, std::string_view to,
                 std::string_view message) {
    if (auto err = session_.Connect()) return err;

    // The greeting comes unasked, so there is no Command to begin the step for it.
    session_.BeginStep();
    auto greeting = session_.ReadReply();
    if (!greeting) return greeting.error();
    if (greeting->code != 220) return Fail(greeting->AsError());

    if (auto err = Hello()) return err;
    // Without this keyword the exchange goes on unencrypted, and the check before the login then
    // decides whether a password may be sent.
    if (extensions_.contains("STARTTLS")) {
      auto reply = session_.Command("STARTTLS");
      if (!reply) return reply.error();
      if (reply->code != 220) return Fail(reply->AsError());
      if (auto err = session_.StartTls()) return err;
      // What the server announced before encryption no longer counts.
      if (auto err = Hello()) return err;
    }

    if (auth) {
      if (!extensions_.contains("AUTH")) return Fail(Error(std::string(kNoAuthMessage)));
      if (!session_.Encrypted() && !session_.PeerIsLoopback()) {
        return Fail(Error(std::string(kPlaintextPasswordMessage)));
      }
      if (auto err = Login(*auth)) return err;
    }

    std::string mail = "MAIL FROM:<" + std::string(from) + ">";
    // Parameters are added only when announced, as a server without the extension may refuse the
    // command. BODY=8BITMIME declares that the text may hold bytes above 127, which a UTF-8 body
    // can.
    if (extensions_.contains("8BITMIME")) mail += " BODY=8BITMIME";
    if (extensions_.contains("SMTPUTF8")) mail += " SMTPUTF8";
    if (auto err = Expect(mail, {250})) return err;
    // 251 is also an acceptance: the recipient is not local and the server will forward the mail.
    if (auto err = Expect("RCPT TO:<" + std::string(to) + ">", {250, 251})) return err;
    if (auto err = Expect("DATA", {354})) return err;

    session_.BeginStep();
    // EncodeData always ends its result with CR LF, so the dot added next stands alone on its line
    // and marks the end. Writing the message and waiting for the verdict share one step.
    std::string data = EncodeData(message);
    data += ".\r\n";
    if (auto err = session_.Write(data)) return err;
    auto accepted = session_.ReadReply();
    if (!accepted) return accepted.error();
    if (accepted->code != 250) return Fail(accepted->AsError());

    auto bye = session_.Command("QUIT");
    if (!bye) return bye.error();
    if (bye->code != 221) return bye->AsError();
    return std::nullopt;
  }

 private:
  MaybeError Hello() {
    auto reply = session_.Command("EHLO localhost");
    if (!reply) return reply.error();
    if (reply->code == 250) {
      extensions_ = Extensions(*reply);
      return std::nullopt;
    }
    // A server that knows only HELO offers no extensions. Clearing also removes those of an
    // earlier EHLO, so a login then fails with the no-AUTH error.
    extensions_.clear();
    reply = session_.Command("HELO localhost");
    if (!reply) return reply.error();
    if (reply->code != 250) return Fail(reply->AsError());
    return std::nullopt;
  }

  MaybeError Login(const MailerAuth& auth) {
    // Run has already checked that AUTH is present, so the lookup inserts nothing here.
    ServerInfo info{.name = host_, .tls = session_.Encrypted(), .auth = Words(extensions_["AUTH"])};
    auto start = auth.Start(info);
    if (!start) return Fail(start.error());
    std::string command = "AUTH " + start->mechanism;
    if (start->initial_response) command += " " + EncodeBase64(*start->initial_response);
    auto reply = session_.Command(command);
    // Each 334 costs a round. LOGIN takes the name in round 0 and the password in round 1, then
    // sees 235. Rounds 0 to 7 are answered; a ninth challenge ends the login.
    for (int round = 0;; ++round) {
      if (!reply) return reply.error();
      if (reply->code == 235) {
        (void)auth.Next(reply->lines.empty() ? "" : reply->lines.front(), false);
        return std::nullopt;
      }
      if (reply->code != 334) return Fail(reply->AsError());
      // Starts as the error for too many rounds, so that reaching the limit uses the same cancel
      // path as a bad challenge.
      Result<std::optional<std::string>> answer = std::unexpected(Error("smtp: too many authentication challenges"));
      if (round < kMaxAuthRounds) {
        auto challenge = Base64Decode(reply->lines.empty() ? "" : reply->lines.front());
        answer = challenge ? auth.Next(*challenge, true)
                           : std::unexpected(Error("smtp: malformed authentication challenge"));
      }
      if (!answer) {
        // Cancel the login, then leave politely; the answers to both do not change the outcome.
        (void)session_.Command("*");
        return Fail(answer.error());
      }
      reply = session_.Command(EncodeBase64(answer->value_or("")));
    }
  }

  MaybeError Expect(const std::string& command, std::initializer_list<int> codes) {
    auto reply = session_.Command(command);
    if (!reply) return reply.error();
    if (std::find(codes.begin(), codes.end(), reply->code) == codes.end()) return Fail(reply->AsError());
    return std::nullopt;
  }

  // Ends a conversation that is still in step with the server: QUIT, then the error.
  Error Fail(Error error) {
    (void)session_.Command("QUIT");
    return error;
  }

  std::string host_;
  Session session_;
  std::map<std::string, std::string> extensions_;
};

}  // namespace

// Joins the code and the first line with a blank and the others with line feeds: 550 with "No" and
// "Bye" becomes "550 No", then "Bye" on a second line.
Error Reply::AsError() const {
  std::string text = std::to_string(code);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += i == 0 ? " " : "\n";
    text += lines[i];
  }
  return Error(std::move(text));
}

// Gives one whole reply, or nullopt when more bytes are needed. Lines already parsed wait in
// partial_, so a reply may be spread over several calls.
Result<std::optional<Reply>> ReplyReader::Next() {
  for (;;) {
    const std::size_t nl = in_.find('\n');
    if (nl == std::string::npos) {
      // With no line feed the buffer is a single unfinished line, so its size is that line's
      // length so far. This bounds the memory a server can make it use.
      if (in_.size() > kMaxLineLength) return std::unexpected(Error("smtp: reply line from server is too long"));
      return std::optional<Reply>();
    }
    std::string l = in_.substr(0, nl);
    in_.erase(0, nl + 1);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const bool well_formed = l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
                             std::isdigit(static_cast<unsigned char>(l[1])) &&
                             std::isdigit(static_cast<unsigned char>(l[2])) &&
                             (l.size() == 3 || l[3] == ' ' || l[3] == '-');
    // The digits '2', '5', '0' give 200 + 50 + 0 = 250. The 0 for a malformed line is never
    // stored, since the next check returns.
    const int code = well_formed ? (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0') : 0;
    // Every line of one reply must repeat the same code; the first has nothing to be compared
    // with.
    if (!well_formed || (!partial_.lines.empty() && code != partial_.code)) {
      return std::unexpected(Error("smtp: malformed reply from server: " + Quote(l)));
    }
    partial_.code = code;
    // Drops the code and its separator: "250-SIZE 1000" leaves "SIZE 1000", while "250" and "250 "
    // leave an empty text.
    partial_.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
    // A blank or a bare code marks the last line; a hyphen says that more follow.
    if (l.size() == 3 || l[3] == ' ') {
      Reply done = std::move(partial_);
      // A moved-from object has no set content, so it is reset for the next reply to start without
      // lines.
      partial_ = Reply{};
      return std::optional<Reply>(std::move(done));
    }
    // Reached only when another line is to follow: a reply of exactly 128 lines passes, but a
    // 128th line with a hyphen fails.
    if (partial_.lines.size() >= static_cast<std::size_t>(kMaxReplyLines)) {
      return std::unexpected(Error("smtp: reply from server has too many lines"));
    }
  }
}

std::string EncodeData(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 4);
  bool line_start = true;
  char prev = '\0';
  for (char c : message) {
    // A leading dot is doubled, or a line with a single dot would end the message early; the
    // server takes the extra one off. The lines ".a" and "b", joined by a bare LF, become "..a"
    // and "b", each ended by CR LF.
    if (line_start && c == '.') out += '.';
    if (c == '\n' && prev != '\r') out += '\r';
    out += c;
    line_start = c == '\n';
    prev = c;
  }
  // An empty message becomes one empty line, so the end marker still starts a line of its own.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

MaybeError SendMail(const std::string& host, const std::string& port, const std::optional<MailerAuth>& auth,
                    std::string_view from, std::string_view to, std::string_view message, Timeouts timeouts) {
  // A line break in an address would end the command and start another, so it is refused before
  // any connection is opened.
  auto has_break = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (has_break(from) || has_break(to)) return Error(std::string(kLineBreakMessage));
  try {
    Exchange exchange(host, port, timeouts);
    return exchange.Run(auth, from, to, message);
  } catch (const std::exception& e) {
    // Asio and the TLS layer report set-up failures by throwing; nothing leaves this module that way.
    return Error(std::string("smtp: ") + e.what());
  }
}

}  // namespace nookery::services::mailer

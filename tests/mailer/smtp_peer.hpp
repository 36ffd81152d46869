/*
 * Starts a scripted mail server as a child process and reads back what it recorded, so tests can
 * check mail from the receiving side. The SmtpServer constructor turns ServerOptions into flags,
 * spawns the script and waits for its port; a test must see Ready() before it uses Port(). After
 * that the two processes share only files in the server's directory, which Events() and Log() read
 * again on each call. ExpectMailForm then checks the parsed form of one message.
 */
#pragma once
// The SMTP peer of the mail tests (tests/mailer/smtp_server.py, aiosmtpd as Debian ships it) as a
// process of its own, and what it recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace nookery::services::mailer::testing {

namespace fs = std::filesystem;
namespace json = boost::json;

// The alphabet must hold at least one character: size() - 1 is the upper bound of the draw and
// would wrap for an empty one.
inline std::string RandomText(std::string_view alphabet, int length) {
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[pick(rd)];
  return out;
}

// The system interpreter comes first because Debian's Python packages install for it; the bare
// name is left to the PATH search of posix_spawnp.
inline std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Without NOOKERY_SOURCE_DIR the path is relative, so it resolves only when the tests run from the
// source root.
inline fs::path Script() {
  const char* src = std::getenv("NOOKERY_SOURCE_DIR");
  return fs::path(src ? src : ".") / "tests/mailer/smtp_server.py";
}

// The pointers lead into the strings of `args`, which must outlive the result and stay unchanged
// until the spawn; the closing null is what ends an argv or envp array.
inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Runs a command to its end; its output goes to `log`.
inline int RunToEnd(std::vector<std::string> args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added: stdout must be the log before stderr is made a copy of it.
  // O_APPEND lets several commands share one log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto argv = Argv(args);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error itself. The -1 here and the one for a child ended by a signal
  // cannot be confused with an exit code, which is 0 to 255.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `cert` is a base name: "server" becomes server.pem and server.key in the certificate directory.
struct ServerOptions {
  std::string cert = "server";  // certificate offered with STARTTLS; empty: no STARTTLS
  std::string bind = "127.0.0.1";
  bool auth_without_tls = false;
  bool refuse_ehlo = false;
  bool smtputf8 = false;
  bool inject_after_starttls = false;
  std::string unknown_prompt = "";  // a LOGIN prompt that is neither the name nor the password
};

// The server process: started in its own directory, ready once it printed its port, stopped by pid.
class SmtpServer {
 public:
  // Failure does not throw: port_ stays empty and Ready() answers false.
  SmtpServer(const fs::path& dir, const fs::path& certs, const ServerOptions& o, const std::string& user,
             const std::string& password)
      : dir_(dir) {
    fs::create_directories(dir_);
    std::vector<std::string> args = {Python(), Script().string(), "serve", "--bind", o.bind,
                                      "--events", (dir_ / "events.jsonl").string()};
    if (!o.cert.empty()) {
      args.insert(args.end(), {"--cert", (certs / (o.cert + ".pem")).string(), "--key",
                               (certs / (o.cert + ".key")).string()});
    }
    if (o.auth_without_tls) args.push_back("--auth-without-tls");
    if (o.refuse_ehlo) args.push_back("--refuse-ehlo");
    if (o.smtputf8) args.push_back("--smtputf8");
    if (o.inject_after_starttls) args.push_back("--inject-after-starttls");
    if (!o.unknown_prompt.empty()) args.insert(args.end(), {"--unknown-prompt", o.unknown_prompt});

    // The account goes through the environment, never the command line.
    std::vector<std::string> env;
    // A spawned program gets exactly the environment it is handed, so the parent's is copied
    // before the account is added.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("SMTP_TEST_USER=" + user);
    env.push_back("SMTP_TEST_PASSWORD=" + password);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    auto argv = Argv(args);
    auto envp = Argv(env);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or a child that dies early would never show as end
    // of file below.
    close(out[1]);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn; zero keeps the destructor from signalling a
      // stranger.
      pid_ = 0;
      close(out[0]);
      return;
    }
    // Readiness: the script prints "READY <port>" once it listens.
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The line may arrive in pieces, so they are gathered until a newline; the 200 ms polls let
    // the deadline be checked while the child is silent.
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // For "READY 2525\n" the newline is at 10, so 10 - 6 = 4 characters from position 6 give
    // "2525".
    if (got.starts_with("READY ")) port_ = got.substr(6, got.find('\n') - 6);
  }

  // Waiting after the signal reaps the child, so no zombie is left and nothing more is written to
  // its directory.
  ~SmtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // A copy would signal and reap the same pid a second time.
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  bool Ready() const { return !port_.empty(); }
  const std::string& Port() const { return port_; }
  std::string Log() const { return ReadFile(dir_ / "server.log"); }

  // Reads one JSON object per line, in file order; an empty `kind` takes them all, a missing file
  // gives none, and a malformed line throws.
  std::vector<json::object> Events(std::string_view kind = "") const {
    std::vector<json::object> out;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto event = json::parse(line).as_object();
      if (kind.empty() || event.at("event").as_string() == kind) out.push_back(std::move(event));
    }
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::string port_;
};

// Lenient: characters outside the alphabet, padding and line breaks included, are skipped. "YQ=="
// gives 24 and 16, so acc = 24 * 64 + 16 = 1552 with 12 bits; 1552 >> 4 = 97 is "a", and the 4
// bits left over are dropped.
inline std::string Base64Decode(std::string_view in) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) continue;
    acc = (acc << 6) | uint32_t(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// What every mail carries, as a receiver reads it: one Date that parses and falls within the
// send, one Message-ID under the sender's domain, one MIME-Version 1.0, and no defect.
inline void ExpectMailForm(const json::object& message, std::time_t sent_from, std::time_t sent_until,
                           const std::string& domain) {
  const auto& read = message.at("read").as_object();
  EXPECT_TRUE(read.at("defects").as_array().empty()) << json::serialize(read);
  // A count of one rules out both a missing and a repeated header.
  for (const auto& [name, count] : read.at("counts").as_object()) {
    EXPECT_EQ(count.as_int64(), 1) << name;
  }
  // Must stop the check here, since as_int64 below throws on a date that is not an integer.
  ASSERT_TRUE(read.at("date").is_int64()) << json::serialize(read);
  EXPECT_GE(read.at("date").as_int64(), sent_from);
  EXPECT_LE(read.at("date").as_int64(), sent_until);
  const std::string id(read.at("message_id").as_string());
  std::smatch m;
  // `id` is a named string because the match keeps iterators into it; group 1 is the domain after
  // the @.
  ASSERT_TRUE(std::regex_match(id, m, std::regex(R"(<[A-Za-z0-9]{24}@([^>@]+)>)"))) << id;
  EXPECT_EQ(m[1].str(), domain);
  EXPECT_EQ(read.at("mime_version").as_string(), "1.0");
}

}  // namespace nookery::services::mailer::testing

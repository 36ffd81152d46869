// nookery-user: writes an account into the user table. No endpoint creates the first user, so
// set-up runs this once; it hashes with the service's own Auth and writes through its repository.
//
//   nookery-user add NAME [-config PATH]
//
// The password comes from standard input (one line, its newline dropped), or from a prompt
// without echo when standard input is a terminal. Name and password are trimmed of white space
// as the add-user endpoint trims them; the password must then have at least 10 characters. The
// password is never printed.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/trim_space.hpp"
#include "internal/core/user_name.hpp"
#include "internal/repositories/user_repository.hpp"
#include "internal/services/auth/auth.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/env/command_line.hpp"
#include "internal/services/env/env.hpp"

namespace {

constexpr std::string_view kProgram = "nookery-user";
// Accounts made here are often the first and only one; the API's own rules are left as they are.
constexpr size_t kMinPasswordCharacters = 10;

// Characters of a UTF-8 text: every byte that does not continue a sequence starts one.
size_t Characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

int Usage() {
  std::cerr << "Usage: " << kProgram << " add NAME [-config PATH]\n"
            << "  Adds a user; the password (at least 10 characters) is read from standard input\n"
            << "  (prompted for on a terminal).\n"
            << "  -config string\n    \tPath to .env config file (default \"../../.env\")\n";
  return 2;
}

int Fail(std::string_view message) {
  std::cerr << kProgram << ": " << message << '\n';
  return 1;
}

// One line, without its newline; nothing at all when the input ends first.
bool ReadLine(std::string& line) {
  line.clear();
  if (!std::getline(std::cin, line)) return !line.empty();
  return true;
}

// Reads a line from the terminal with echo switched off, restoring the terminal afterwards.
bool ReadHidden(std::string_view prompt, std::string& line) {
  std::cerr << prompt << std::flush;
  termios saved{};
  const bool have_terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = ReadLine(line);
  if (have_terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return ok;
}

// Nothing on success, else why no password was read.
std::optional<std::string_view> ReadPassword(std::string& password) {
  constexpr std::string_view kNone = "no password given on standard input";
  if (!isatty(STDIN_FILENO)) return ReadLine(password) ? std::nullopt : std::optional(kNone);
  std::string again;
  if (!ReadHidden("Password: ", password) || !ReadHidden("Repeat password: ", again)) return kNone;
  if (password != again) return "the passwords differ";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "add") return Usage();
  const std::string name(nookery::TrimSpace(argv[2]));

  // Flags follow the name; they are read exactly as the service reads its own.
  std::vector<std::string_view> flags{kProgram};
  for (int i = 3; i < argc; ++i) flags.emplace_back(argv[i]);
  auto command_line = nookery::services::env::ParseCommandLine(flags);
  if (!command_line) {
    std::cerr << command_line.error().output;
    return command_line.error().status;
  }
  if (name.empty()) return Fail("the user name is empty");
  if (auto refusal = nookery::UserNameRefusal(name)) return Fail(std::string(*refusal));

  auto env = nookery::services::env::Init(*command_line);
  if (!env) return Fail(env.error().message());

  std::string password;
  if (auto failure = ReadPassword(password)) return Fail(*failure);
  const std::string_view trimmed = nookery::TrimSpace(password);
  if (trimmed.empty()) return Fail("the password is empty");
  if (Characters(trimmed) < kMinPasswordCharacters) {
    return Fail("the password must have at least " + std::to_string(kMinPasswordCharacters) + " characters");
  }

  auto pool = nookery::db::Init(**env);
  if (!pool) return Fail(pool.error().message());
  nookery::repositories::UserRepository users(*pool);

  auto existing = users.Get(name);
  if (existing) return Fail("a user named \"" + name + "\" already exists");
  if (!existing.error().is_no_rows()) return Fail(existing.error().message());

  auto auth = nookery::services::auth::Init(*env);
  auto hash = auth->GeneratePasswordHash(trimmed);
  if (!hash) return Fail(hash.error().message());
  auto id = users.Add(name, *hash);
  if (!id) return Fail(id.error().message());

  std::cout << "added user \"" << name << "\"\n";
  return 0;
}

/*
 * Turns a settings file plus the process environment into one immutable settings record. Init
 * picks the path and calls Load, which reads the file, parses its lines, lays environment
 * variables over the keys found there, and copies the values into the record's members through the
 * kFields table. A file that cannot be read or parsed ends the load at once, while bad values are
 * gathered and reported together. The record is handed out only when no problem was found, as a
 * shared pointer to const.
 */
#include "internal/services/env/env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <variant>
#include <vector>

#include "internal/core/ip_networks.hpp"
#include "internal/services/env/integer.hpp"
#include "internal/services/env/public_url.hpp"

namespace nookery::services::env {

namespace {

// The system's message for errno, lower-cased at the start as the familiar "no such file or directory".
std::string SystemText(int error_number) {
  char buffer[256];
  // This relies on the GNU strerror_r, which returns the text's address and may leave the buffer
  // untouched, so the returned pointer is read and not the buffer.
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Owns one open descriptor and closes it on every way out of ReadFile. Not copyable, since two
// owners would close the same number twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

using TextField = std::string EnvSettings::*;
using IntField = int64_t EnvSettings::*;

struct Field {
  std::string_view key;  // as operators write it
  // The alternative held decides how Load treats the value: text is copied as it is, an integer
  // goes through ParseInt first.
  std::variant<TextField, IntField> member;
};

// Ties each key to the member it fills. A key in the file without an entry here is dropped without
// an error, and the order here is the order in which bad integers are reported.
const Field kFields[] = {
    {"APP_PORT", &EnvSettings::app_port},
    {"DB_HOST", &EnvSettings::db_host},
    {"DB_PORT", &EnvSettings::db_port},
    {"DB_NAME", &EnvSettings::db_name},
    {"DB_USER", &EnvSettings::db_user},
    {"DB_PASSWORD", &EnvSettings::db_password},
    {"DB_MAX_OPEN_CONNS", &EnvSettings::db_max_open_conns},
    {"DB_MAX_IDLE_CONNS", &EnvSettings::db_max_idle_conns},
    {"DB_MAX_CONN_LIFETIME", &EnvSettings::db_max_conn_lifetime},
    {"DB_MAX_IDLE_CONN_LIFETIME", &EnvSettings::db_max_idle_conn_lifetime},
    {"CORS_ALLOW_ORIGING", &EnvSettings::cors_allow_origins},
    {"CORS_ALLOW_METHODS", &EnvSettings::cors_allow_methods},
    {"JWT_SECRET_KEY", &EnvSettings::jwt_secret_key},
    {"JWT_LIFETIME", &EnvSettings::jwt_life_time},
    {"BASIC_AUTH_USER", &EnvSettings::basic_auth_user},
    {"BASIC_AUTH_PASSWORD", &EnvSettings::basic_auth_password},
    {"SMTP_HOST", &EnvSettings::smtp_host},
    {"SMTP_PORT", &EnvSettings::smtp_port},
    {"SMTP_USER", &EnvSettings::smtp_user},
    {"SMTP_PASSWORD", &EnvSettings::smtp_password},
    {"ERRORS_EMAIL", &EnvSettings::errors_email},
    {"REMINDERS_EMAIL", &EnvSettings::reminders_email},
    {"REMINDERS_HOUR", &EnvSettings::reminders_hour},
    {"REMINDERS_TIMEZONE", &EnvSettings::reminders_timezone},
    {"ACCESS_LOG", &EnvSettings::access_log},
    {"APP_HOST", &EnvSettings::app_host},
    {"DB_ACQUIRE_TIMEOUT", &EnvSettings::db_acquire_timeout},
    {"DB_STATEMENT_TIMEOUT", &EnvSettings::db_statement_timeout},
    {"BACKUP_KEEP", &EnvSettings::backup_keep},
    {"IMAGE_MAX_MEGAPIXELS", &EnvSettings::image_max_megapixels},
    {"BACKUP_KEY", &EnvSettings::backup_key},
    {"TRUSTED_PROXIES", &EnvSettings::trusted_proxies},
    {"PUBLIC_URL", &EnvSettings::public_url},
    {"WEB_DIR", &EnvSettings::web_dir},
    {"SMTP_FROM", &EnvSettings::smtp_from},
    {"SMTP_AUTH", &EnvSettings::smtp_auth},
};

// Changes ASCII letters only, so key matching does not depend on the process's locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Copies each value out, as the pointer from getenv may not outlive a later change of the
// environment. A variable set to nothing comes back as an empty string, not nullopt.
EnvironmentLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error("open " + path + ": " + SystemText(errno)));
  FileCloser closer(fd);
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal arrived before any data was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return std::unexpected(Error("read " + path + ": " + SystemText(errno)));
    }
    if (got == 0) break;
    // Appends by count, so short reads add up correctly and zero bytes in the file are kept.
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<std::shared_ptr<const EnvSettings>> Load(const std::string& path, const EnvironmentLookup& environment) {
  auto content = ReadFile(path);
  if (!content) return std::unexpected(content.error());
  auto parsed = ParseDotenv(*content, environment);
  if (!parsed) return std::unexpected(Error("While parsing config: " + parsed.error().message()));

  // Keys match without regard to case; the later line wins.
  std::map<std::string, std::string> values;
  // `db_host` and `DB_HOST` land on the same entry here, the second replacing the first.
  for (auto& [key, value] : *parsed) values[Lower(key)] = std::move(value);

  // Only keys the file names can be overridden, and only by a variable that is not empty.
  if (environment) {
    for (auto& [key, value] : values) {
      // With `db_port: 5432` in the file and DB_PORT=6000 in the environment, the value becomes
      // 6000; with DB_PORT set but empty it stays 5432.
      if (auto from_env = environment(Upper(key)); from_env && !from_env->empty()) value = *from_env;
    }
  }

  auto record = std::make_shared<EnvSettings>();
  std::vector<std::string> problems;
  for (const Field& field : kFields) {
    auto it = values.find(Lower(field.key));
    // A key the file lacks leaves the member as EnvSettings initialised it.
    if (it == values.end()) continue;
    if (auto* text = std::get_if<TextField>(&field.member)) {
      (*record).*(*text) = it->second;
      continue;
    }
    IntField number = std::get<IntField>(field.member);
    if (it->second.empty()) continue;  // an empty integer reads as 0
    auto parsed_number = ParseInt(it->second);
    if (!parsed_number) {
      // Noted instead of returned, so that one start shows every bad value.
      problems.push_back("cannot parse '" + std::string(field.key) + "' as int: " + parsed_number.error().message());
      continue;
    }
    (*record).*number = *parsed_number;
  }
  // A relative web directory names a place beside the settings file, wherever the process runs.
  if (!record->web_dir.empty() && record->web_dir.front() != '/') {
    // For `/etc/app/.env`, a value of `../web` becomes `/etc/web`. With a relative settings path
    // such as `../../.env`, `web` becomes `../../web`, still relative to the working directory.
    record->web_dir = (std::filesystem::path(path).parent_path() / record->web_dir).lexically_normal().string();
  }
  // A proxy list that does not read would trust nobody or the wrong hosts without a word.
  if (auto proxies = IpNetworks::Parse(record->trusted_proxies); !proxies) {
    // Only the check matters here: the parsed networks are discarded and the record keeps the
    // text.
    problems.push_back("cannot parse 'TRUSTED_PROXIES': " + proxies.error().message());
  }
  if (auto problem = CheckPublicURL(record->public_url)) problems.push_back(std::move(*problem));
  if (!problems.empty()) {
    // Two problems give "2 error(s) decoding:", a blank line, then one problem per line.
    std::string text = std::to_string(problems.size()) + " error(s) decoding:\n\n";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) text += '\n';
      text += problems[i];
    }
    return std::unexpected(Error(std::move(text)));
  }
  return std::shared_ptr<const EnvSettings>(std::move(record));
}

// An empty path falls back to the default, for a CommandLine not built by the parser. The returned
// pointer shares ownership of the record Load made, seen through the interface.
Result<std::shared_ptr<const interfaces::Env>> Init(const CommandLine& command_line) {
  std::string path = command_line.config_path.empty() ? std::string(kDefaultConfigPath) : command_line.config_path;
  auto loaded = Load(path, ProcessEnvironment());
  if (!loaded) return std::unexpected(loaded.error());
  return std::shared_ptr<const interfaces::Env>(*loaded);
}

}  // namespace nookery::services::env

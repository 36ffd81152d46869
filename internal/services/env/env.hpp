#pragma once
// Settings of the service: read once at start-up from a KEY=value file, values overridden from the
// environment, and handed to the rest of the service as the read-only interfaces::Env.
//
//   ParseCommandLine  -> CommandLine (path of the file)          command_line.hpp
//   Init(CommandLine) -> Env, reading the process environment
//   Load(path, lookup)-> EnvSettings, with any environment (tests)
//   ParseDotenv       -> the file's key/value pairs               dotenv.hpp
//   ParseInt          -> the integer settings                      integer.hpp

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/services/env/command_line.hpp"
#include "internal/services/env/dotenv.hpp"

namespace nookery::services::env {

// One field per key, text as read, integers signed 64-bit; a key the file does not name stays empty or 0.
class EnvSettings final : public interfaces::Env {
 public:
  std::string app_port;                   // APP_PORT
  std::string db_host;                    // DB_HOST
  std::string db_port;                    // DB_PORT
  std::string db_name;                    // DB_NAME
  std::string db_user;                    // DB_USER
  std::string db_password;                // DB_PASSWORD (secret)
  int64_t db_max_open_conns = 0;          // DB_MAX_OPEN_CONNS
  int64_t db_max_idle_conns = 0;          // DB_MAX_IDLE_CONNS
  int64_t db_max_conn_lifetime = 0;       // DB_MAX_CONN_LIFETIME, seconds
  int64_t db_max_idle_conn_lifetime = 0;  // DB_MAX_IDLE_CONN_LIFETIME, seconds
  std::string cors_allow_origins;         // CORS_ALLOW_ORIGING (sic: that is the key operators write)
  std::string cors_allow_methods;         // CORS_ALLOW_METHODS
  std::string jwt_secret_key;             // JWT_SECRET_KEY (secret)
  int64_t jwt_life_time = 0;              // JWT_LIFETIME, seconds
  std::string basic_auth_user;            // BASIC_AUTH_USER
  std::string basic_auth_password;        // BASIC_AUTH_PASSWORD (secret)
  std::string smtp_host;                  // SMTP_HOST
  std::string smtp_port;                  // SMTP_PORT
  std::string smtp_user;                  // SMTP_USER
  std::string smtp_password;              // SMTP_PASSWORD (secret)
  std::string errors_email;               // ERRORS_EMAIL
  std::string reminders_email;            // REMINDERS_EMAIL
  int64_t reminders_hour = 8;             // REMINDERS_HOUR, local hour of the daily digest
  std::string reminders_timezone = "UTC";  // REMINDERS_TIMEZONE
  std::string access_log;                 // ACCESS_LOG
  std::string app_host;                   // APP_HOST
  int64_t db_acquire_timeout = 0;         // DB_ACQUIRE_TIMEOUT, seconds
  int64_t db_statement_timeout = 0;       // DB_STATEMENT_TIMEOUT, seconds
  int64_t backup_keep = 14;               // BACKUP_KEEP
  int64_t image_max_megapixels = 50;      // IMAGE_MAX_MEGAPIXELS
  std::string backup_key;                 // BACKUP_KEY (secret)
  std::string trusted_proxies;            // TRUSTED_PROXIES, checked at load
  std::string public_url;                 // PUBLIC_URL
  std::string web_dir;                    // WEB_DIR, made relative to the working directory at load
  std::string smtp_from;                  // SMTP_FROM
  std::string smtp_auth;                  // SMTP_AUTH

  const std::string& GetAppPort() const override { return app_port; }
  const std::string& GetDBHost() const override { return db_host; }
  const std::string& GetDBPort() const override { return db_port; }
  const std::string& GetDBName() const override { return db_name; }
  const std::string& GetDBUser() const override { return db_user; }
  const std::string& GetDBPassword() const override { return db_password; }
  int64_t GetDBMaxOpenConns() const override { return db_max_open_conns; }
  int64_t GetDBMaxIdleConns() const override { return db_max_idle_conns; }
  int64_t GetDBMaxConnLifetime() const override { return db_max_conn_lifetime; }
  int64_t GetDBMaxIdleConnLifetime() const override { return db_max_idle_conn_lifetime; }
  const std::string& GetCORSAllowOrigins() const override { return cors_allow_origins; }
  const std::string& GetCORSAllowMethods() const override { return cors_allow_methods; }
  const std::string& GetJWTSecretKey() const override { return jwt_secret_key; }
  int64_t GetJWTLifetime() const override { return jwt_life_time; }
  const std::string& GetBasicAuthUser() const override { return basic_auth_user; }
  const std::string& GetBasicAuthPassword() const override { return basic_auth_password; }
  const std::string& GetSMTPHost() const override { return smtp_host; }
  const std::string& GetSMTPPort() const override { return smtp_port; }
  const std::string& GetSMTPUser() const override { return smtp_user; }
  const std::string& GetSMTPPassword() const override { return smtp_password; }
  const std::string& GetErrorsEmail() const override { return errors_email; }
  const std::string& GetRemindersEmail() const override { return reminders_email; }
  int64_t GetRemindersHour() const override { return reminders_hour; }
  const std::string& GetRemindersTimezone() const override { return reminders_timezone; }
  const std::string& GetAccessLog() const override { return access_log; }
  const std::string& GetAppHost() const override { return app_host; }
  int64_t GetDBAcquireTimeout() const override { return db_acquire_timeout; }
  int64_t GetDBStatementTimeout() const override { return db_statement_timeout; }
  int64_t GetBackupKeep() const override { return backup_keep; }
  int64_t GetImageMaxMegapixels() const override { return image_max_megapixels > 0 ? image_max_megapixels : 50; }
  const std::string& GetBackupKey() const override { return backup_key; }
  const std::string& GetTrustedProxies() const override { return trusted_proxies; }
  const std::string& GetPublicURL() const override { return public_url; }
  const std::string& GetWebDir() const override { return web_dir; }
  const std::string& GetSMTPFrom() const override { return smtp_from; }
  const std::string& GetSMTPAuth() const override { return smtp_auth; }
};

// The process environment, read with getenv; only used during start-up, before any thread exists.
EnvironmentLookup ProcessEnvironment();

// Whole file, or «open PATH: no such file or directory» / «read PATH: is a directory» and the like.
Result<std::string> ReadFile(const std::string& path);

// Reads and parses the file at `path`, applies overrides from `environment`, fills the record.
Result<std::shared_ptr<const EnvSettings>> Load(const std::string& path, const EnvironmentLookup& environment);

// Load from the path on the command line (the default path when it is empty) and the process environment.
Result<std::shared_ptr<const interfaces::Env>> Init(const CommandLine& command_line);

}  // namespace nookery::services::env

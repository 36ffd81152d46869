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
  std::string AppPort;                // APP_PORT
  std::string DBHost;                 // DB_HOST
  std::string DBPort;                 // DB_PORT
  std::string DBName;                 // DB_NAME
  std::string DBUser;                 // DB_USER
  std::string DBPassword;             // DB_PASSWORD (secret)
  int64_t DBMaxOpenConns = 0;         // DB_MAX_OPEN_CONNS
  int64_t DBMaxIdleConns = 0;         // DB_MAX_IDLE_CONNS
  int64_t DBMaxConnLifetime = 0;      // DB_MAX_CONN_LIFETIME, seconds
  int64_t DBMaxIdleConnLifetime = 0;  // DB_MAX_IDLE_CONN_LIFETIME, seconds
  std::string CORSAllowOrigins;       // CORS_ALLOW_ORIGING (sic: that is the key operators write)
  std::string CORSAllowMethods;       // CORS_ALLOW_METHODS
  std::string JWTSecretKey;           // JWT_SECRET_KEY (secret)
  int64_t JWTLifeTime = 0;            // JWT_LIFETIME, seconds
  std::string BasicAuthUser;          // BASIC_AUTH_USER
  std::string BasicAuthPassword;      // BASIC_AUTH_PASSWORD (secret)
  std::string SMTPHost;               // SMTP_HOST
  std::string SMTPPort;               // SMTP_PORT
  std::string SMTPUser;               // SMTP_USER
  std::string SMTPPassword;           // SMTP_PASSWORD (secret)
  std::string ErrorsEmail;            // ERRORS_EMAIL
  std::string RemindersEmail;         // REMINDERS_EMAIL
  int64_t RemindersHour = 8;          // REMINDERS_HOUR, local hour of the daily digest
  std::string RemindersTimezone = "UTC";  // REMINDERS_TIMEZONE
  std::string AccessLog;              // ACCESS_LOG
  std::string AppHost;                // APP_HOST
  int64_t DBAcquireTimeout = 0;       // DB_ACQUIRE_TIMEOUT, seconds
  int64_t DBStatementTimeout = 0;     // DB_STATEMENT_TIMEOUT, seconds
  int64_t BackupKeep = 14;            // BACKUP_KEEP
  std::string TrustedProxies;         // TRUSTED_PROXIES, checked at load
  std::string PublicURL;              // PUBLIC_URL
  std::string WebDir;                 // WEB_DIR, made relative to the working directory at load

  const std::string& GetAppPort() const override { return AppPort; }
  const std::string& GetDBHost() const override { return DBHost; }
  const std::string& GetDBPort() const override { return DBPort; }
  const std::string& GetDBName() const override { return DBName; }
  const std::string& GetDBUser() const override { return DBUser; }
  const std::string& GetDBPassword() const override { return DBPassword; }
  int64_t GetDBMaxOpenConns() const override { return DBMaxOpenConns; }
  int64_t GetDBMaxIdleConns() const override { return DBMaxIdleConns; }
  int64_t GetDBMaxConnLifetime() const override { return DBMaxConnLifetime; }
  int64_t GetDBMaxIdleConnLifetime() const override { return DBMaxIdleConnLifetime; }
  const std::string& GetCORSAllowOrigins() const override { return CORSAllowOrigins; }
  const std::string& GetCORSAllowMethods() const override { return CORSAllowMethods; }
  const std::string& GetJWTSecretKey() const override { return JWTSecretKey; }
  int64_t GetJWTLifetime() const override { return JWTLifeTime; }
  const std::string& GetBasicAuthUser() const override { return BasicAuthUser; }
  const std::string& GetBasicAuthPassword() const override { return BasicAuthPassword; }
  const std::string& GetSMTPHost() const override { return SMTPHost; }
  const std::string& GetSMTPPort() const override { return SMTPPort; }
  const std::string& GetSMTPUser() const override { return SMTPUser; }
  const std::string& GetSMTPPassword() const override { return SMTPPassword; }
  const std::string& GetErrorsEmail() const override { return ErrorsEmail; }
  const std::string& GetRemindersEmail() const override { return RemindersEmail; }
  int64_t GetRemindersHour() const override { return RemindersHour; }
  const std::string& GetRemindersTimezone() const override { return RemindersTimezone; }
  const std::string& GetAccessLog() const override { return AccessLog; }
  const std::string& GetAppHost() const override { return AppHost; }
  int64_t GetDBAcquireTimeout() const override { return DBAcquireTimeout; }
  int64_t GetDBStatementTimeout() const override { return DBStatementTimeout; }
  int64_t GetBackupKeep() const override { return BackupKeep; }
  const std::string& GetTrustedProxies() const override { return TrustedProxies; }
  const std::string& GetPublicURL() const override { return PublicURL; }
  const std::string& GetWebDir() const override { return WebDir; }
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

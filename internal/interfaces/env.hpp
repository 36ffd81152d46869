#pragma once
// Read-only access to the settings, one accessor per key.

#include <cstdint>
#include <string>

namespace nookery::interfaces {

class Env {
 public:
  virtual ~Env() = default;
  virtual const std::string& GetAppPort() const = 0;
  virtual const std::string& GetDBHost() const = 0;
  virtual const std::string& GetDBPort() const = 0;
  virtual const std::string& GetDBName() const = 0;
  virtual const std::string& GetDBUser() const = 0;
  virtual const std::string& GetDBPassword() const = 0;
  virtual int64_t GetDBMaxOpenConns() const = 0;
  virtual int64_t GetDBMaxIdleConns() const = 0;
  virtual int64_t GetDBMaxConnLifetime() const = 0;
  virtual int64_t GetDBMaxIdleConnLifetime() const = 0;
  virtual const std::string& GetCORSAllowOrigins() const = 0;
  virtual const std::string& GetCORSAllowMethods() const = 0;
  virtual const std::string& GetJWTSecretKey() const = 0;
  virtual int64_t GetJWTLifetime() const = 0;
  virtual const std::string& GetBasicAuthUser() const = 0;
  virtual const std::string& GetBasicAuthPassword() const = 0;
  virtual const std::string& GetSMTPHost() const = 0;
  virtual const std::string& GetSMTPPort() const = 0;
  virtual const std::string& GetSMTPUser() const = 0;
  virtual const std::string& GetSMTPPassword() const = 0;
  virtual const std::string& GetErrorsEmail() const = 0;

  // The daily reminder digest; not pure, so settings records that never send it need not care.
  // REMINDERS_EMAIL: one or more addresses (comma or blank between); empty: no digest.
  virtual const std::string& GetRemindersEmail() const { return NoText(); }
  // REMINDERS_HOUR: the local hour (0-23) from which the day's digest goes out.
  virtual int64_t GetRemindersHour() const { return 8; }
  // REMINDERS_TIMEZONE: the IANA zone of that hour and of the digest's days.
  virtual const std::string& GetRemindersTimezone() const { return NoText(); }
  // ACCESS_LOG: the file of the access log; empty: none.
  virtual const std::string& GetAccessLog() const { return NoText(); }
  // TRUSTED_PROXIES: addresses and networks whose X-Forwarded-For is believed; empty: none.
  virtual const std::string& GetTrustedProxies() const { return NoText(); }

  // Settings added since; a default here keeps every other Env as it was.
  // APP_HOST: the address to listen on; empty: every IPv4 address.
  virtual const std::string& GetAppHost() const { return NoText(); }
  // DB_ACQUIRE_TIMEOUT, seconds: longest wait for a pooled connection; 0 or below: 5.
  virtual int64_t GetDBAcquireTimeout() const { return 0; }
  // DB_STATEMENT_TIMEOUT, seconds: longest run of one statement; 0 or below: 10.
  virtual int64_t GetDBStatementTimeout() const { return 0; }
  // How many of the newest nookery-*.tar.gz var/backups keeps; 0 or less keeps them all.
  virtual int64_t GetBackupKeep() const { return 14; }
  // BACKUP_KEY: the instance's key that signs its backup archives; empty: archives are written
  // unsigned and every restore needs --foreign.
  virtual const std::string& GetBackupKey() const { return NoText(); }
  // IMAGE_MAX_MEGAPIXELS: the largest photo accepted, in millions of pixels; 0 or below: 50.
  virtual int64_t GetImageMaxMegapixels() const { return 50; }
  // PUBLIC_URL: the address the household opens the app by (printed labels and the calendar
  // feed's links point there), an absolute http(s) address checked at load; empty: the app's own
  // address for labels, relative links in the feed.
  virtual const std::string& GetPublicURL() const { return NoText(); }
  // WEB_DIR: the web app's files and the uploads below them, as an absolute path or one relative
  // to the working directory (a relative WEB_DIR is read relative to the settings file); empty:
  // "../../web" of the working directory.
  virtual const std::string& GetWebDir() const { return NoText(); }
  // SMTP_FROM: the sender of every mail (From and envelope); empty: SMTP_USER.
  virtual const std::string& GetSMTPFrom() const { return NoText(); }
  // SMTP_AUTH: how the mailer logs in, login, plain or none; empty: login.
  virtual const std::string& GetSMTPAuth() const { return NoText(); }

 private:
  static const std::string& NoText() {
    static const std::string empty;
    return empty;
  }
};

}  // namespace nookery::interfaces

/*
 * Supplies the mailer's settings from code, so a test needs no settings file. The constructor
 * stores the SMTP values and their getters return them unchanged, while the other getters answer
 * with an empty string or zero. String getters return references into the object, so it must
 * outlive whoever holds one.
 */
#pragma once
// Settings for the mailer tests: only the mail keys matter, the rest stay empty.

#include <string>

#include "internal/interfaces/env.hpp"

namespace nookery::services::mailer::testing {

// The mail fields are public and mutable: a change made after construction shows in the next
// getter call.
struct MailEnv final : interfaces::Env {
  std::string smtp_host, smtp_port, smtp_user, smtp_password, smtp_from, smtp_auth;

  MailEnv(std::string host, std::string port, std::string user, std::string password, std::string from = "",
          std::string auth = "")
      : smtp_host(std::move(host)), smtp_port(std::move(port)), smtp_user(std::move(user)),
        smtp_password(std::move(password)), smtp_from(std::move(from)), smtp_auth(std::move(auth)) {}

  const std::string& GetAppPort() const override { return empty_; }
  const std::string& GetDBHost() const override { return empty_; }
  const std::string& GetDBPort() const override { return empty_; }
  const std::string& GetDBName() const override { return empty_; }
  const std::string& GetDBUser() const override { return empty_; }
  const std::string& GetDBPassword() const override { return empty_; }
  int64_t GetDBMaxOpenConns() const override { return 0; }
  int64_t GetDBMaxIdleConns() const override { return 0; }
  int64_t GetDBMaxConnLifetime() const override { return 0; }
  int64_t GetDBMaxIdleConnLifetime() const override { return 0; }
  const std::string& GetCORSAllowOrigins() const override { return empty_; }
  const std::string& GetCORSAllowMethods() const override { return empty_; }
  const std::string& GetJWTSecretKey() const override { return empty_; }
  int64_t GetJWTLifetime() const override { return 0; }
  const std::string& GetBasicAuthUser() const override { return empty_; }
  const std::string& GetBasicAuthPassword() const override { return empty_; }
  const std::string& GetSMTPHost() const override { return smtp_host; }
  const std::string& GetSMTPPort() const override { return smtp_port; }
  const std::string& GetSMTPUser() const override { return smtp_user; }
  const std::string& GetSMTPPassword() const override { return smtp_password; }
  // No constructor argument sets this one, unlike its SMTP neighbours.
  const std::string& GetErrorsEmail() const override { return empty_; }
  const std::string& GetSMTPFrom() const override { return smtp_from; }
  const std::string& GetSMTPAuth() const override { return smtp_auth; }

 private:
  // Getters return by reference, so the empty answer needs storage that lives as long as the
  // object; returning a literal would leave a reference to a destroyed temporary.
  std::string empty_;
};

}  // namespace nookery::services::mailer::testing

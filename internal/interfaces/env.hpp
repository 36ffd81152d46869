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
};

}  // namespace nookery::interfaces

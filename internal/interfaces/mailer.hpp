#pragma once

#include <string_view>

#include "internal/core/error.hpp"

namespace nookery::interfaces {

// Sends one plain-text mail; a disabled mailer succeeds without sending.
class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const = 0;
};

}  // namespace nookery::interfaces

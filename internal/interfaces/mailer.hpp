#pragma once

#include <string_view>

#include "internal/core/error.hpp"

namespace nookery::interfaces {

// Sends one plain-text mail; a disabled mailer succeeds without sending.
class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const = 0;
  // One mail with a plain-text and an HTML version of the same content (multipart/alternative).
  // A mailer that knows only plain text sends the text.
  virtual MaybeError SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                                     std::string_view /*html*/) const {
    return Send(to, subject, text);
  }
};

}  // namespace nookery::interfaces

#include "internal/server/error_handler.hpp"

#include "internal/core/log.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::server {

ErrorHandler getErrorHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx, const Error& error) -> MaybeError {
    int status = error.is_http() ? error.http_status() : 500;
    const std::string& message = error.message();
    if (message.empty()) {
      ctx.Json(status, dto::ToJson(dto::EmptyResponse{}));
      return std::nullopt;
    }
    const std::string& to = container->GetEnvService().GetErrorsEmail();
    if (status == 500 && !to.empty()) {
      LogLine(message);
      // A mail that cannot be sent is dropped: the client still gets its answer.
      (void)container->GetMailerService().Send(to, kErrorMailSubject, message);
    }
    ctx.Json(status, dto::ToJson(dto::ErrorResponse{message}));
    return std::nullopt;
  };
}

}  // namespace nookery::server

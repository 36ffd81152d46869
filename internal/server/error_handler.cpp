/*
 * Turns an error into a JSON answer and passes messages of status 500 to the log and the alert
 * queue. The mail itself goes out later, when the sender's thread calls the lambda built in
 * NewAlertSender, which reads the address anew for each mail.
 */
#include "internal/server/error_handler.hpp"

#include "internal/core/log.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::server {

std::shared_ptr<AlertSender> NewAlertSender(std::shared_ptr<const interfaces::ServiceProvider> container,
                                            AlertLimits limits, AlertSender::Now now) {
  // The sender's thread keeps the container (and so the mailer) alive while it sends.
  auto send = [container = std::move(container)](std::string_view body) -> MaybeError {
    return container->GetMailerService().Send(container->GetEnvService().GetErrorsEmail(), kErrorMailSubject, body);
  };
  return std::make_shared<AlertSender>(std::move(send), limits, std::move(now));
}

ErrorHandler GetErrorHandler(std::shared_ptr<const interfaces::ServiceProvider> container,
                             std::shared_ptr<AlertSender> alerts) {
  return [container = std::move(container), alerts = std::move(alerts)](http::Context& ctx,
                                                                         const Error& error) -> MaybeError {
    int status = error.is_http() ? error.http_status() : 500;
    const std::string& message = error.message();
    // Comes before the other cases: a ready JSON body with status 500 is neither logged nor
    // mailed. The same holds for an empty message, which leaves at the next test.
    if (error.is_json_body()) {
      ctx.Json(status, message);
      return std::nullopt;
    }
    if (message.empty()) {
      ctx.Json(status, dto::ToJson(dto::EmptyResponse{}));
      return std::nullopt;
    }
    if (status == 500) {
      LogLine(message);
      if (!container->GetEnvService().GetErrorsEmail().empty() && alerts) alerts->Enqueue(message);
    }
    ctx.Json(status, dto::ToJson(dto::ErrorResponse{message}));
    return std::nullopt;
  };
}

}  // namespace nookery::server

#pragma once
// The one place where errors become answers.

#include <functional>
#include <memory>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/server/alert_sender.hpp"

namespace nookery::server {

// Writes the answer for a request that ended with an error; returns the error of writing it.
using ErrorHandler = std::function<MaybeError(http::Context&, const Error&)>;

// Status: the HttpError's, else 500. A ready JSON body (Error::HttpJson) is answered as it is; an
// empty message answers {} and nothing else. A status of exactly 500 is logged with its message;
// with ERRORS_EMAIL set it is also queued as an alert mail to that address (sent in the background
// by `alerts`). Then {"error": message} is answered. Headers set earlier stay on the answer.
ErrorHandler GetErrorHandler(std::shared_ptr<const interfaces::ServiceProvider> container,
                             std::shared_ptr<AlertSender> alerts);

// The sender of the container's mailer, mailing to ERRORS_EMAIL.
std::shared_ptr<AlertSender> NewAlertSender(std::shared_ptr<const interfaces::ServiceProvider> container,
                                            AlertLimits limits = {}, AlertSender::Now now = {});

inline constexpr std::string_view kErrorMailSubject = "AUTO - Nookery error";

}  // namespace nookery::server

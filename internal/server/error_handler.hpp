#pragma once
// The one place where errors become answers.

#include <functional>
#include <memory>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::server {

// Writes the answer for a request that ended with an error; returns the error of writing it.
using ErrorHandler = std::function<MaybeError(http::Context&, const Error&)>;

// Status: the HttpError's, else 500. An empty message answers {} and nothing else; a status of
// exactly 500 with ERRORS_EMAIL set is logged and mailed to that address (the send's result is
// ignored) before {"error": message} is answered. Headers set earlier stay on the answer.
ErrorHandler getErrorHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

inline constexpr std::string_view kErrorMailSubject = "AUTO - Nookery error";

}  // namespace nookery::server

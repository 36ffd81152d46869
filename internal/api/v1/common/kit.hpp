#pragma once
// The handler kit: what every API handler does, each in one call.
//
//   ReadBody<T>(ctx)      the JSON body as record T; or the 400 to return (the decoder's text, or
//                         the list of failed rules as the whole body)
//   ParseBody<T>(req)     the same without the rules: content type first, then the JSON
//   CheckJsonContentType  the error of a body that is not application/json
//   PathId(ctx, name)     a path value as int64; or 400 «failed to convert: ...»
//   Failed(err)           500 with the error's text (logged and mailed by the error handler)
//   NotFound(err)         404 {} for a lookup that found no row, else Failed(err)
//   Reply(err)            a service's refusal (an HttpError) as it is, anything else Failed(err)
//   Ok(ctx, body)         200 with the JSON of a response record
//   Then(reply, answer)   for a handler that answers later: the callback a ...Async read takes,
//                         which turns the read's result into the reply with `answer`
//
// How to write a handler: a function named after the route's handler that takes exactly the roles
// it uses (by reference: the container that owns them outlives every route) and returns the
// http::Handler. The body reads its input, calls one repository or service function, maps the
// result with the mapping beside its records (internal/dto, dates in ctx.zone()) and answers with
// Ok; every failure is returned, never written, so that one place (the error handler) turns errors
// into answers:
//
//   http::Handler GetPlaceHandler(const interfaces::PlaceRepository& places) {
//     return [&places](http::Context& ctx) -> MaybeError {
//       auto id = common::PathId(ctx, "placeId");
//       if (!id) return id.error();
//       auto place = places.Get(*id);
//       if (!place) return common::NotFound(place.error());
//       return common::Ok(ctx, dto::ConvertToPlaceResponseDTO(*place, ctx.zone()));
//     };
//   }
//
// A read that the database answers (no bcrypt, no files, no transaction) is better started without
// blocking: the handler then takes the reply too, runs on the I/O thread, and answers when the
// read's answer comes, with the same body as above moved into Then:
//
//   http::Handler GetPlaceHandler(const interfaces::PlaceRepository& places) {
//     return [&places](http::Context& ctx, http::Reply reply) {
//       auto id = common::PathId(ctx, "placeId");
//       if (!id) return reply(id.error());
//       places.GetAsync(ctx.loop(), *id, common::Then(std::move(reply), [&ctx](auto place) -> MaybeError {
//         if (!place) return common::NotFound(place.error());
//         return common::Ok(ctx, dto::ConvertToPlaceResponseDTO(*place, ctx.zone()));
//       }));
//     };
//   }
//
// The context stays until the reply is given. Where blocking is allowed (a worker, a test) ctx.loop()
// is null and the read blocks; the handler is the same.
//
// Declare it in the resource's header (which lists the resource's routes) and add its row to the
// route table, which passes the roles. Multi-step writes live in internal/services/inventory; a
// handler calls one function there and answers its error with Reply.

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/dto/errors.hpp"
#include "internal/http/message.hpp"
#include "internal/json/body.hpp"

namespace nookery::api::v1::common {

// One entry per failed rule, in the order of the fields in the request record.
std::vector<dto::ValidateErrorResponse> ValidationList(const json::ValidationErrors& failed);

// 400 whose body is the validation list.
Error ValidationFailed(const json::ValidationErrors& failed);

// The error of a request whose content type is not application/json (parameters allowed, letters'
// case ignored), else nothing.
MaybeError CheckJsonContentType(const http::Request& request);

// The request body parser every endpoint uses: content type first, then the JSON.
template <json::BodyRecord T>
Result<T> ParseBody(const http::Request& request) {
  if (auto err = CheckJsonContentType(request)) return std::unexpected(std::move(*err));
  return json::ParseJson<T>(request.body);
}

template <json::BodyRecord T>
Result<T> ReadBody(const http::Context& ctx) {
  auto body = ParseBody<T>(ctx.request());
  if (!body) return std::unexpected(HttpError(400, body.error().message()));
  if (auto failed = json::Validate(*body); !failed.empty()) return std::unexpected(ValidationFailed(failed));
  return body;
}

// A signed 64-bit decimal (optional sign, digits only); otherwise «strconv.ParseInt: parsing "x":
// invalid syntax» or «... value out of range».
Result<int64_t> ParseDecimal(std::string_view text);

// The route admits only signed 64-bit decimals, so this fails only when a route and its handler
// disagree; the answer is then 400 «failed to convert: ...».
Result<int64_t> PathId(const http::Context& ctx, std::string_view name);

inline Error Failed(const Error& err) { return HttpError(500, err.message()); }
inline Error NotFound(const Error& err) { return err.is_no_rows() ? HttpError(404, "") : Failed(err); }
inline Error Reply(const Error& err) { return err.is_http() ? err : Failed(err); }

template <typename Answer>
auto Then(http::Reply reply, Answer answer) {
  return [reply = std::move(reply), answer = std::move(answer)](auto result) mutable {
    MaybeError error;
    try {
      error = answer(std::move(result));
    } catch (...) {
      // As the recovery layer words it for a handler that answers at once.
      error = FromException(std::current_exception());
    }
    reply(std::move(error));
  };
}

// The record is written with its dto::ToJson overload.
template <typename Body>
MaybeError Ok(http::Context& ctx, const Body& body) {
  ctx.Json(200, ToJson(body));
  return std::nullopt;
}

}  // namespace nookery::api::v1::common

/*
 * Implements header lookup and editing, response filling and the running of handlers. A handler
 * answers through its return value or through a Reply; operator() and Start each bridge one style
 * to the other, so a caller can use either without knowing the kind. Context hands layers and
 * handlers the route values, the token's name and the next step.
 */
#include "internal/http/message.hpp"

#include <algorithm>

#include "internal/core/ascii.hpp"

namespace nookery::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return nookery::EqualsIgnoreCase(a, b); }

std::string ToLowerAscii(std::string_view s) { return nookery::ToLowerAscii(s); }

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  // Searches from the back so that the last field of a name wins.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    if (EqualsIgnoreCase(it->name, name)) return std::string_view(it->value);
  }
  return std::nullopt;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Removing first leaves a single field, which moves to the end of the order.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

// Works on the first field of this name. Adding "Origin" to "Accept" gives "Accept, Origin";
// adding "origin" to that changes nothing.
void Headers::AppendToList(std::string_view name, std::string_view token) {
  for (auto& f : fields_) {
    if (!EqualsIgnoreCase(f.name, name)) continue;
    std::string_view rest = f.value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (EqualsIgnoreCase(item, token)) return;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (f.value.empty()) {
      f.value = std::string(token);
    } else {
      f.value += ", ";
      f.value += token;
    }
    return;
  }
  Add(name, token);
}

void Response::Send(int status_code, std::string_view content_type, std::string body_text) {
  status = status_code;
  headers.Set("Content-Type", content_type);
  body = std::move(body_text);
  // A stream left set would be sent instead of the new body.
  stream.reset();
}

void Response::Reset() {
  status = 200;
  headers.Remove("Content-Type");
  body.clear();
  stream.reset();
}

MaybeError Handler::operator()(Context& ctx) const {
  if (now_) return now_(ctx);
  MaybeError answer;
  bool answered = false;
  // Called as a function it must answer before it returns: its reads get no loop, so they block.
  boost::asio::io_context* loop = ctx.loop();
  ctx.SetLoop(nullptr);
  // The callback refers to locals of this call, so it must run before this function returns.
  later_(ctx, [&](MaybeError e) {
    answer = std::move(e);
    answered = true;
  });
  ctx.SetLoop(loop);
  // Without a loop every read blocks, so the answer is in; one that is not is a handler's fault.
  if (!answered) return Error("handler returned without answering");
  return answer;
}

void Handler::Start(Context& ctx, Reply reply) const {
  if (later_) {
    later_(ctx, std::move(reply));
    return;
  }
  // An empty Handler throws std::bad_function_call here.
  reply(now_(ctx));
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  // To the caller a missing name looks the same as an empty value.
  return {};
}

Result<std::string_view> Context::caller_name() const {
  if (!verified_token_) return std::unexpected(Error("no verified token in the request"));
  // Tokens of this service always carry the name; a verified token without one was made elsewhere.
  if (!verified_token_->name) return std::unexpected(Error("token claim \"name\" is not a text"));
  return std::string_view(*verified_token_->name);
}

void Context::Json(int status, std::string json_text) {
  response_.Send(status, "application/json", std::move(json_text));
}

MaybeError Context::Next() {
  // With no next step set, the chain ends here without an error.
  if (!next_) return std::nullopt;
  return next_();
}

}  // namespace nookery::http

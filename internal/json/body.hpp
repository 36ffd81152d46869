#pragma once
// Request bodies: reading a JSON text into a request record, and its "required" rules. The
// request itself (its content type, then its body) is read by the handler kit's ParseBody.
//
// A record declares its fields once:
//
//   struct LoginRequest {
//     std::string Username;
//     std::string Password;
//
//     static constexpr std::string_view kName = "LoginRequest";
//     static constexpr auto Fields() {
//       using F = json::Field<LoginRequest>;
//       return std::array{
//           F{"username", "Username", &LoginRequest::Username, json::Rule::kRequired},
//           F{"password", "Password", &LoginRequest::Password, json::Rule::kRequired},
//       };
//     }
//   };
//
//   auto body = json::ParseJson<LoginRequest>(text);
//   if (!body) return HttpError(400, body.error().message());
//   if (auto failed = json::Validate(*body); !failed.empty()) ...
//
// Reading follows the behaviour clients of this API rely on: keys match without regard to letter
// case (an exact match wins), unknown keys are ignored, a key given twice keeps its last value,
// null leaves a plain field as it was (and clears an optional one), and every failure carries the
// decoder texts of internal/core/compat_texts.hpp ("unexpected end of JSON input", "invalid character 'x'
// looking for beginning of value", "json: cannot unmarshal string into struct field
// LoginRequest.username of type int64"). A text value holding a NUL character is refused with
// «the field "<key>" must not contain a NUL character (\u0000)», since it could not be stored whole.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::json {

enum class Rule { kNone, kRequired };

enum class Kind { kInt64, kOptionalInt64, kString, kOptionalString };

// One field of a request record: its JSON key, its declared name (used in validation messages),
// where it lives, and its rule.
template <typename T>
struct Field {
  using Member = std::variant<std::int64_t T::*, std::optional<std::int64_t> T::*, std::string T::*,
                              std::optional<std::string> T::*>;

  constexpr Field(std::string_view json_key, std::string_view field_name, Member m, Rule r = Rule::kNone)
      : key(json_key), name(field_name), member(m), rule(r) {}

  std::string_view key;
  std::string_view name;
  Member member;
  Rule rule;
};

template <typename T>
concept BodyRecord = std::default_initializable<T> && requires {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::Fields();
};

// A failed rule: field is «Record.Field», tag the rule ("required"), param the rule's parameter
// (empty for "required"; never the value the client sent).
struct ValidationError {
  std::string field;
  std::string tag;
  std::string param;
};
using ValidationErrors = std::vector<ValidationError>;

namespace detail {

// A field bound to one record instance, so the decoder itself need not be a template.
struct Slot {
  std::string_view key;
  Kind kind;
  void* target;
};

MaybeError DecodeRecord(std::string_view body, std::string_view record_name, std::span<const Slot> slots);

template <typename T>
Slot Bind(const Field<T>& f, T& record) {
  return std::visit(
      [&](auto member) -> Slot {
        using M = std::remove_reference_t<decltype(record.*member)>;
        Kind kind;
        if constexpr (std::is_same_v<M, std::int64_t>) kind = Kind::kInt64;
        else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) kind = Kind::kOptionalInt64;
        else if constexpr (std::is_same_v<M, std::string>) kind = Kind::kString;
        else kind = Kind::kOptionalString;
        return Slot{f.key, kind, &(record.*member)};
      },
      f.member);
}

}  // namespace detail

// Reads a JSON text into a fresh record; the top-level value must be an object (or null).
template <BodyRecord T>
Result<T> ParseJson(std::string_view body) {
  T record{};
  static constexpr auto kFields = T::Fields();
  std::array<detail::Slot, kFields.size()> slots;
  for (std::size_t i = 0; i < kFields.size(); ++i) slots[i] = detail::Bind(kFields[i], record);
  if (auto err = detail::DecodeRecord(body, T::kName, slots)) return std::unexpected(std::move(*err));
  return record;
}

// The failed "required" rules in field order: an empty text, the number 0 and an absent optional
// value fail (a present optional passes, whatever it holds).
template <BodyRecord T>
ValidationErrors Validate(const T& record) {
  ValidationErrors failed;
  for (const auto& f : T::Fields()) {
    if (f.rule != Rule::kRequired) continue;
    const bool ok = std::visit(
        [&](auto member) -> bool {
          const auto& v = record.*member;
          using M = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<M, std::int64_t>) return v != 0;
          else if constexpr (std::is_same_v<M, std::string>) return !v.empty();
          else return v.has_value();
        },
        f.member);
    if (!ok) failed.push_back({std::string(T::kName) + "." + std::string(f.name), "required", ""});
  }
  return failed;
}

}  // namespace nookery::json

#include "internal/json/body.hpp"

#include <charconv>

#include "internal/core/compat_texts.hpp"
#include "internal/json/scanner.hpp"

namespace nookery::json {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case folding of a key as the decoder does it: ASCII letters, plus the two non-ASCII letters that
// fold onto ASCII ones (U+017F long s and U+212A Kelvin sign). Other characters stay as they are,
// so they can never match the ASCII keys of a record.
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out.push_back('S');
      ++i;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('K');
      i += 2;
    } else {
      out.push_back(UpperAscii(key[i]));
    }
  }
  return out;
}

const detail::Slot* FindSlot(std::span<const detail::Slot> slots, std::string_view key) {
  for (const auto& s : slots) {
    if (s.key == key) return &s;
  }
  const std::string folded = FoldKey(key);
  for (const auto& s : slots) {
    if (FoldKey(s.key) == folded) return &s;
  }
  return nullptr;
}

std::string TypeError(std::string_view what, std::string_view record, std::string_view key, Kind kind) {
  const bool is_int = kind == Kind::kInt64 || kind == Kind::kOptionalInt64;
  return compat::CannotUnmarshalField(what, record, key, is_int ? "int64" : "string");
}

std::string NulError(std::string_view key) {
  return "the field \"" + std::string(key) + "\" must not contain a NUL character (\\u0000)";
}

// Reads one member value into its field; returns the type error, if any (the value is skipped).
std::optional<std::string> Store(detail::Reader& r, const detail::Slot& slot, std::string_view record) {
  const char c = r.Peek();
  const bool is_int = slot.kind == Kind::kInt64 || slot.kind == Kind::kOptionalInt64;
  if (c == 'n') {
    // null clears an optional field and leaves a plain one as it was.
    r.SkipValue();
    if (slot.kind == Kind::kOptionalInt64) static_cast<std::optional<std::int64_t>*>(slot.target)->reset();
    if (slot.kind == Kind::kOptionalString) static_cast<std::optional<std::string>*>(slot.target)->reset();
    return std::nullopt;
  }
  if (c == '"' && !is_int) {
    std::string v = r.ReadString();
    // Stored text is handed on as C strings (libpq, crypt), which would silently end it at the
    // first NUL; refused here so no field of any body can be cut short.
    if (v.find('\0') != std::string::npos) return NulError(slot.key);
    if (slot.kind == Kind::kString) *static_cast<std::string*>(slot.target) = std::move(v);
    else *static_cast<std::optional<std::string>*>(slot.target) = std::move(v);
    return std::nullopt;
  }
  if (is_int && (c == '-' || (c >= '0' && c <= '9'))) {
    const std::string_view lit = r.ReadNumber();
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
    if (ec != std::errc() || end != lit.data() + lit.size()) {
      return TypeError("number " + std::string(lit), record, slot.key, slot.kind);
    }
    if (slot.kind == Kind::kInt64) *static_cast<std::int64_t*>(slot.target) = n;
    else *static_cast<std::optional<std::int64_t>*>(slot.target) = n;
    return std::nullopt;
  }
  r.SkipValue();
  return TypeError(detail::KindName(c), record, slot.key, slot.kind);
}

}  // namespace

namespace detail {

MaybeError DecodeRecord(std::string_view body, std::string_view record_name, std::span<const Slot> slots) {
  // Syntax first, over the whole text, so a broken document never reports a type error.
  if (auto syntax = CheckValid(body)) return Error(std::move(*syntax));

  Reader r(body);
  r.SkipSpace();
  const char first = r.Peek();
  if (first == 'n') return std::nullopt;  // null leaves the record as it is
  if (first != '{') {
    return Error(compat::CannotUnmarshal(KindName(first), record_name));
  }
  r.Advance();
  // The first type error is the one reported, but the rest of the object is still read.
  std::optional<std::string> first_error;
  while (true) {
    r.SkipSpace();
    if (r.Peek() == '}') break;
    const std::string key = r.ReadString();
    r.SkipSpace();
    r.Advance();  // ':'
    r.SkipSpace();
    if (const Slot* slot = FindSlot(slots, key)) {
      auto err = Store(r, *slot, record_name);
      if (err && !first_error) first_error = std::move(err);
    } else {
      r.SkipValue();
    }
    r.SkipSpace();
    if (r.Peek() == ',') r.Advance();
  }
  if (first_error) return Error(std::move(*first_error));
  return std::nullopt;
}

}  // namespace detail
}  // namespace nookery::json

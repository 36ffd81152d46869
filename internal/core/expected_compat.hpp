/*
 * Brings in the library's header and, only if that leaves the feature macro undefined, adds the
 * missing templates to namespace std. A function returns either a plain value or an unexpected
 * wrapping the error, and both convert implicitly to expected. The caller tests the result first,
 * then reads it through * or error(), neither of which checks; value() checks and throws.
 */
#pragma once
// std::expected for compilers that cannot use libstdc++ 12's own.
//
// g++ 12 provides std::expected. clang (used only for the fuzz targets) reports an older concepts
// level, so libstdc++ hides the class from it; this header then supplies the subset the service
// uses, with the standard names, so the same sources build with both compilers.

#include <expected>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(const E& e) : error_(e) {}
  constexpr explicit unexpected(E&& e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// Lets unexpected(e) deduce its error type from the argument.
template <class E>
unexpected(E) -> unexpected<E>;

// A base without the error type, so one catch clause covers every E.
class bad_expected_access_base : public exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};
template <class E>
class bad_expected_access : public bad_expected_access_base {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

struct unexpect_t {
  // Explicit, so that a bare {} cannot turn into the tag by accident.
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // The constraints keep this greedy template from taking over copies of a non-const expected or
  // calls with the in_place tag. The default U = T lets a braced list build the value.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>)
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Alternatives are chosen by index, not type, so T and E may be the same type. G only has to be
  // something E can be built from.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... Args>
  constexpr explicit expected(std::in_place_t, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : v_(std::in_place_index<1>, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>(error());
    return std::get<0>(v_);
  }
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return std::get<0>(v_);
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access<E>(error());
    return std::get<0>(std::move(v_));
  }
  // Without a value get_if returns null, and dereferencing it is undefined; test has_value()
  // first.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

  constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  // On a temporary the value is moved out rather than copied. The fallback argument is evaluated
  // by the caller even when it is not used.
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Index 0 is the value and index 1 the error; every accessor relies on this order.
  std::variant<T, E> v_;
};

// With no value to store, success is just a cleared flag.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), has_error_(true) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), has_error_(true) {}

  constexpr bool has_value() const noexcept { return !has_error_; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (has_error_) throw bad_expected_access<E>(error_);
  }
  constexpr void operator*() const noexcept {}
  constexpr E& error() & noexcept { return error_; }
  constexpr const E& error() const& noexcept { return error_; }

 private:
  // Exists on success too, so E must be default-constructible, and error() then returns that empty
  // E.
  E error_{};
  bool has_error_ = false;
};

}  // namespace std

#endif

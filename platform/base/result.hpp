/*
 * Carries either a value or an error out of a function, and calls fatal when the side that is not
 * there is read. A function returns a plain value or an Unexpected, and the converting
 * constructors make a Result of either. Callers test the bool conversion before they read a side.
 * The general template keeps both sides in a variant, index 0 for the value and 1 for the error,
 * while the void form keeps an error and a flag.
 */
#pragma once
// Result<T, E>: the std::expected shape (C++23), so a later standard library can replace it by a using-declaration.
// Every fallible function in the tree returns one; exceptions never cross a module.

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/fatal.hpp"

namespace platform::base {

// Marks a value as an error by its type, so a Result whose T and E are the same type can still
// tell which side is being constructed.
template <class E>
class Unexpected {
 public:
  constexpr explicit Unexpected(E e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Shorthand for `return Unexpected(e);` that also decays string literals to the error type at the call site.
template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& e) {
  // A string literal decays to const char*, so the wrapper holds a pointer; the Result constructor
  // then builds its own E, such as std::string, from it.
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // Result itself is excluded so that copies and moves use the implicit constructors, and
  // std::in_place_t so that the tag reaches the constructor meant for it.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
  constexpr Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
    requires std::is_constructible_v<E, G &&>
  constexpr Result(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit Result(std::in_place_t, A&&... a) : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // The comma operator runs the check first, so reading the value of an error reaches fatal and
  // not the exception std::get would throw.
  constexpr T& value() & { return check_value(), std::get<0>(v_); }
  constexpr const T& value() const& { return check_value(), std::get<0>(v_); }
  constexpr T&& value() && { return check_value(), std::get<0>(std::move(v_)); }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  // Dereferencing goes through value() and is checked too, unlike std::expected, where doing this
  // on an error is undefined behaviour.
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  constexpr E& error() & { return check_error(), std::get<1>(v_); }
  constexpr const E& error() const& { return check_error(), std::get<1>(v_); }
  constexpr E&& error() && { return check_error(), std::get<1>(std::move(v_)); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    // Moves the value out, so this overload also works for a move-only T; the const& one has to
    // copy.
    return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

  friend constexpr bool operator==(const Result& a, const Result& b)
    requires requires(const T& x, const E& y) {
      x == x;
      y == y;
    }
  {
    // Variants compare their index first, so a value never equals an error, even when T and E are
    // the same type.
    return a.v_ == b.v_;
  }

 private:
  constexpr void check_value() const {
    if (!has_value()) fatal("Result: value() called on an error");
  }
  constexpr void check_error() const {
    if (has_value()) fatal("Result: error() called on a value");
  }
  std::variant<T, E> v_;
};

// A variant can't hold void, hence the separate form. A success still contains a
// default-constructed E, so E must be default constructible for Result() to work.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Result() = default;
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& u) : error_(u.error()), failed_(true) {}
  template <class G>
    requires std::is_constructible_v<E, G &&>
  constexpr Result(Unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}

  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (failed_) fatal("Result: value() called on an error");
  }
  constexpr E& error() & { return check_error(), error_; }
  constexpr const E& error() const& { return check_error(), error_; }
  constexpr E&& error() && { return check_error(), std::move(error_); }

  friend constexpr bool operator==(const Result& a, const Result& b)
    requires requires(const E& y) { y == y; }
  {
    // The errors are compared only when both sides failed; two successes are equal whatever error_
    // holds.
    return a.failed_ == b.failed_ && (!a.failed_ || a.error_ == b.error_);
  }

 private:
  constexpr void check_error() const {
    if (!failed_) fatal("Result: error() called on a value");
  }
  E error_{};
  bool failed_ = false;
};

}  // namespace platform::base

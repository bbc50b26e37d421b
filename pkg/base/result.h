// Result<T>: a value or an Error, shaped like std::expected<T, Error> so that
// a later standard library can take its place.
#ifndef LUMOR_PKG_BASE_RESULT_H_
#define LUMOR_PKG_BASE_RESULT_H_

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "pkg/base/error.h"

namespace lumor::base {

// Keeps the value at index 0 or the Error at index 1 of a variant, so the index alone tells
// success from failure. The constructors are implicit, which lets a function return either a T or
// an Error directly.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error)
      : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Needs has_value(). With assert compiled out, std::get still throws std::bad_variant_access on
  // the wrong alternative.
  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  // Lets the value be moved out of an expiring Result; the reference points into that Result and
  // must not outlive it.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Copies the stored value, so T must be copyable; the fallback argument is evaluated even on
  // success.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const {
    assert(error_);
    return *error_;
  }

 private:
  // Empty means success, which is why a default-constructed Result<void> is a success.
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_RESULT_H_

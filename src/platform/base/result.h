#pragma once
// Result<T> holds either a value or an Error; Result<void> is success or an Error.
// Nothing here throws: reading the value of a failed result, or the error of a successful
// one, is a programming error that ends the process with std::abort() in every build (an
// assertion names it first in a debug build).

#include <cassert>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

#include "platform/base/error.h"

namespace mdp {

namespace detail {
// `p`, which must not be null: the checked access behind Result's accessors.
template <class P>
P checkedAccess(P p) {
  assert(p != nullptr);
  if (p == nullptr)
    std::abort();
  return p;
}
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *detail::checkedAccess(std::get_if<0>(&v_)); }
  const T& value() const& { return *detail::checkedAccess(std::get_if<0>(&v_)); }
  T&& value() && { return std::move(*detail::checkedAccess(std::get_if<0>(&v_))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return *detail::checkedAccess(std::get_if<1>(&v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() {}  // NOLINT: not "= default", which would have `return {}` zero the whole error first
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Result success() { return Result(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *detail::checkedAccess(error_ ? &*error_ : nullptr); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace mdp

// An expected-like result: a value, or the raw Windows error code that refused it.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "base/errors.h"

namespace zorva {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), error_(err::kSuccess) {}  // NOLINT: implicit on purpose
  static Result Fail(uint32_t code) { return Result(code, 0); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  uint32_t error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T other) const { return value_ ? *value_ : other; }

 private:
  Result(uint32_t code, int) : error_(code == err::kSuccess ? err::kGenFailure : code) {}
  std::optional<T> value_;
  uint32_t error_;
};

// A call that yields nothing but success or a Windows error code.
struct [[nodiscard]] Status {
  uint32_t code = err::kSuccess;
  Status() = default;
  Status(uint32_t c) : code(c) {}  // NOLINT: implicit on purpose
  bool ok() const { return code == err::kSuccess; }
  explicit operator bool() const { return ok(); }
};

}  // namespace zorva

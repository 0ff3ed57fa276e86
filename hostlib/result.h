// What a parser or loader hands back: its value, or a message that says why there is none.
//   Result<PeImage> ParsePe(...) { ...; if (bad) return Failure("truncated section table"); ... }
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace hostlib {

// Converts to a failed Result of any type, so that `return Failure(...)` needs no type.
struct Failure {
  explicit Failure(std::string why) : message(std::move(why)) {}
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.message)) {}

  bool ok() const { return value_.has_value(); }
  // Why there is no value; empty when there is one.
  const std::string &error() const { return error_; }
  // Passes a refusal on to a caller whose result holds another type.
  Failure failure() const { return Failure(error_); }

  T &value() { return *value_; }
  const T &value() const { return *value_; }
  T &operator*() { return *value_; }
  const T &operator*() const { return *value_; }
  T *operator->() { return &*value_; }
  const T *operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace hostlib

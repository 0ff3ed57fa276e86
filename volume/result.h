// A value, or the message that says why there is none. Everything in this folder reads or builds
// outside bytes and reports what it refuses this way; nothing throws or aborts on bad input.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace volume {

struct Failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  // Only for a result that is ok().
  const T &value() const & { return std::get<T>(state_); }
  T &value() & { return std::get<T>(state_); }
  T &&value() && { return std::get<T>(std::move(state_)); }
  // Only for a result that is not ok().
  const std::string &error() const { return std::get<Failure>(state_).message; }
  // Passes a refusal on to a caller whose result holds another type.
  Failure failure() const { return std::get<Failure>(state_); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace volume

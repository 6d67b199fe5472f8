#pragma once
// Errors are values: every fallible operation returns Result<T> (or Status for
// no value). An error carries the message the user will see; callers wrap it
// with a context prefix ("context: cause") as it travels up.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace util {

struct Error {
  std::string message;

  // "context: cause", keeping the cause's message unchanged.
  Error Wrap(std::string_view context) const {
    std::string m;
    m.reserve(context.size() + 2 + message.size());
    m.append(context).append(": ").append(message);
    return Error{std::move(m)};
  }
};

// Several independent failures, one per line, in the order they were recorded.
inline Error JoinErrors(const std::vector<Error>& errs) {
  std::string m;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) m.push_back('\n');
    m += errs[i].message;
  }
  return Error{std::move(m)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)), failed_(true) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace util

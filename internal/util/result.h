#pragma once
// Error values beside results: functions return Result<T>, whose error carries
// the user-facing text (a Chinese sentence, ": ", and the cause's text).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace util {

class Error {
 public:
  Error() = default;
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  const std::string& text() const { return msg_; }
  const char* what() const { return msg_.c_str(); }

 private:
  std::string msg_;
};

// Wrap prefixes a cause: Wrap("创建目录失败: ", e) -> "创建目录失败: <cause>".
inline Error Wrap(std::string_view prefix, const Error& cause) {
  return Error(std::string(prefix) + cause.text());
}

// Thrown where a failure must cross code that cannot return an Error; caught
// at the HTTP wrapper, the thread entries and main.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const Error& e) : std::runtime_error(e.text()) {}
  explicit Failure(const std::string& s) : std::runtime_error(s) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check();
    return std::get<0>(v_);
  }
  T&& value() && {
    check();
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  void check() const {
    if (!ok()) throw Failure(std::get<1>(v_));
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }
  void value() const {
    if (err_) throw Failure(*err_);
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace util

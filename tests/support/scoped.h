#pragma once

#include <QByteArray>
#include <optional>
#include <utility>

// Settings a test changes for its own span; each puts the old value back when
// it ends, also when the test fails half-way.
namespace test_support {

// An environment variable set (or, with nullopt, removed) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

// Any variable (a module setting such as the update bases) set for the scope.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& target, T value) : target_(target), old_(std::exchange(target, std::move(value))) {}
  ~ScopedValue() { target_ = std::move(old_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& target_;
  T old_;
};

}  // namespace test_support

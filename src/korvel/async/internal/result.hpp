// The outcome slot of a coroutine: nothing yet, a value, or an exception.
//
// A hand-made union rather than std::variant: an await that completes inline goes through this
// slot, and in unoptimised (sanitizer) builds the variant's layers of helper calls cost more than
// the rest of the await.
#pragma once

#include <exception>
#include <memory>
#include <utility>

namespace korvel::async::internal {

template <class T>
class Result {
 public:
  Result() noexcept {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { reset(); }

  template <class... Args>
  void set_value(Args&&... args) {
    reset();
    std::construct_at(&value_, std::forward<Args>(args)...);
    state_ = State::value;
  }
  void set_error(std::exception_ptr error) noexcept {
    reset();
    std::construct_at(&error_, std::move(error));
    state_ = State::error;
  }

  std::exception_ptr error() const noexcept {
    return state_ == State::error ? error_ : std::exception_ptr();
  }
  // The value, moved out; rethrows the exception.
  T take() {
    if (state_ == State::error) std::rethrow_exception(error_);
    return std::move(value_);
  }
  // The value, copied; rethrows the exception.
  T get() const {
    if (state_ == State::error) std::rethrow_exception(error_);
    return value_;
  }

 private:
  enum class State : unsigned char { empty, value, error };

  void reset() noexcept {
    if (state_ == State::value) std::destroy_at(&value_);
    if (state_ == State::error) std::destroy_at(&error_);
    state_ = State::empty;
  }

  union {
    T value_;
    std::exception_ptr error_;
  };
  State state_ = State::empty;
};

template <>
class Result<void> {
 public:
  Result() noexcept {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() {
    if (failed_) std::destroy_at(&error_);
  }

  void set_value() noexcept {}
  void set_error(std::exception_ptr error) noexcept {
    if (failed_) std::destroy_at(&error_);
    std::construct_at(&error_, std::move(error));
    failed_ = true;
  }

  std::exception_ptr error() const noexcept { return failed_ ? error_ : std::exception_ptr(); }
  void take() const {
    if (failed_) std::rethrow_exception(error_);
  }

 private:
  union {
    std::exception_ptr error_;  // engaged only on failure
  };
  bool failed_ = false;
};

}  // namespace korvel::async::internal

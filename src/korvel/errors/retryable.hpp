// `Retryable`: what an error says of another attempt of the work that failed.
//
// A retry loop (the tool runtime's) asks it of every error it catches; an error that does not
// implement it may be tried again. The tool errors implement it, and so can an error outside the
// library's own tree (a client's error deriving from RuntimeError) that knows, for instance, that
// its request already reached a server that may have acted on it.
//
//   #include "korvel/host/errors.hpp"
//   class DeliveredError : public korvel::RuntimeError, public korvel::errors::Retryable {
//     bool retryable() const noexcept override { return false; }
//   };
#pragma once

namespace korvel::errors {

class Retryable {
 public:
  // Whether another attempt of the failed work may succeed without doing it twice.
  virtual bool retryable() const noexcept = 0;

 protected:
  Retryable() = default;
  Retryable(const Retryable&) = default;
  Retryable& operator=(const Retryable&) = default;
  ~Retryable() = default;
};

}  // namespace korvel::errors

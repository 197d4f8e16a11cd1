// The refusals of a vector database server as the Qdrant memory backend meets them.
//
// Raised for every error status the server answers (a missing collection, a request it finds
// malformed, a failure of its own) and for a reply that is not the JSON it promised. `status()` is
// the HTTP status; the message names the request and carries the server's own explanation, never
// the API key. The server answered, so the request may have reached it: `retryable()` is true
// only when the request is safe to send twice. Failures of the transport itself (no connection, a
// time-out) are the HTTP client's errors and pass through unchanged.
//
//   try { co_await store.put(record); }
//   catch (const QdrantError& e) { if (e.status() >= 500) retry_later(); }
#pragma once

#include <string>

#include "korvel/errors/retryable.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory::backend {

class QdrantError : public host::Exception, public errors::Retryable {
 public:
  // `retry_safe`: whether the request answered is safe to send twice (HttpResponse::retry_safe).
  QdrantError(std::string message, int status, bool retry_safe = true)
      : Exception(std::move(message)), status_(status), retry_safe_(retry_safe) {}
  std::string_view class_name() const noexcept override { return "QdrantError"; }
  const std::type_info& named_class() const noexcept override { return typeid(QdrantError); }

  int status() const noexcept { return status_; }
  bool retryable() const noexcept override { return retry_safe_; }

 private:
  int status_;
  bool retry_safe_;
};

}  // namespace korvel::memory::backend

// The refusals of a vector database server as the Qdrant memory backend meets them.
//
// Raised for every error status the server answers (a missing collection, a request it finds
// malformed, a failure of its own) and for a reply that is not the JSON it promised. `status()` is
// the HTTP status; the message names the request and carries the server's own explanation, never
// the API key. Failures of the transport itself (no connection, a time-out) are the HTTP client's
// errors and pass through unchanged.
//
//   try { co_await store.put(record); }
//   catch (const QdrantError& e) { if (e.status() >= 500) retry_later(); }
#pragma once

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::memory::backend {

class QdrantError : public host::Exception {
 public:
  QdrantError(std::string message, int status) : Exception(std::move(message)), status_(status) {}
  std::string_view class_name() const noexcept override { return "QdrantError"; }
  const std::type_info& named_class() const noexcept override { return typeid(QdrantError); }

  int status() const noexcept { return status_; }

 private:
  int status_;
};

}  // namespace korvel::memory::backend

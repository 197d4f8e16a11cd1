// The request middleware of the observability layer: every pass through the pipeline becomes a
// new trace with one "http.request" span and one "request.duration_ms" measurement, both handed
// to the collector when there is one.
//
//   auto pipeline = std::make_shared<korvel::middleware::MiddlewarePipeline>();
//   pipeline->add(std::make_shared<ObservabilityMiddleware>(collector));   // first: outermost
#pragma once

#include <any>
#include <memory>
#include <string>

#include "korvel/middleware/base.hpp"
#include "korvel/observability/collector.hpp"

namespace korvel::observability::middleware {

// Stateless: one instance serves any number of concurrent passes. Returns exactly what the
// continuation returned and lets exactly its error continue. During the continuation a fresh
// correlation context (new trace id, new request id) is current. An ordinary error marks the
// span ERROR with an "exception" event before it is ended; the duration is recorded with the
// status "ok", "error" or "cancelled". A cancelled pass leaves its span unexported; a
// CancelledError the continuation raised while nobody cancelled the pass counts as an error.
class ObservabilityMiddleware : public korvel::middleware::Middleware {
 public:
  explicit ObservabilityMiddleware(std::shared_ptr<ObservabilityCollector> collector = nullptr)
      : collector_(std::move(collector)) {}

  async::Task<std::any> process(std::any request, korvel::middleware::Handler handler) override;

 private:
  void record_duration(double start_ms, const std::string& status,
                       const std::string& request_type) const;
  std::shared_ptr<ObservabilityCollector> collector_;
};

}  // namespace korvel::observability::middleware

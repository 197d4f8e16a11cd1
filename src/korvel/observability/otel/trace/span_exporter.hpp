// Where finished spans go: the exporter interface and an in-memory exporter that keeps them.
//
//   auto memory = std::make_shared<InMemorySpanExporter>();
//   provider.add_span_processor(std::make_shared<BatchSpanProcessor>(memory));
//   provider.shutdown();
//   memory->finished_spans();   // every span ended before the shutdown
#pragma once

#include <mutex>
#include <vector>

#include "korvel/observability/otel/trace/span_data.hpp"

namespace korvel::observability::otel {

// Receives batches of finished spans, one call at a time, on the processor's worker thread.
// Reports a batch it could not deliver by returning false; it never raises.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual bool export_(const std::vector<SpanData>& spans) = 0;
  // Releases what the exporter holds; batches handed over later are refused.
  virtual void shutdown() = 0;
};

// Keeps every span it receives until cleared. Safe to read from any thread.
class InMemorySpanExporter : public SpanExporter {
 public:
  bool export_(const std::vector<SpanData>& spans) override;
  void shutdown() override;

  std::vector<SpanData> finished_spans() const;
  void clear();
  bool is_shut_down() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SpanData> spans_;
  bool shut_down_ = false;
};

}  // namespace korvel::observability::otel

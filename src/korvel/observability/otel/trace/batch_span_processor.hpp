// Queues ended spans and hands them to an exporter in batches from a worker thread of its own,
// so that ending a span never waits for the network.
//
//   auto processor = std::make_shared<BatchSpanProcessor>(exporter);   // the usual defaults
//   provider.add_span_processor(processor);
//
// A full queue drops the newest span, counts it and warns once. `shutdown` sends what is queued,
// shuts the exporter down and returns within the export time-out even when the exporter hangs;
// spans ended after it are ignored.
#pragma once

#include <cstddef>
#include <memory>

#include "korvel/observability/otel/trace/span_exporter.hpp"

namespace korvel::observability::otel {

struct BatchSpanProcessorOptions {
  std::size_t max_queue_size = 2048;
  std::size_t max_export_batch_size = 512;
  double schedule_delay_ms = 5000;
  double export_timeout_ms = 30000;
};

// What a tracer provider tells about each span that ends.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_end(SpanData span) = 0;
  virtual void shutdown() = 0;
};

class BatchSpanProcessor : public SpanProcessor {
 public:
  // Raises ValueError for a null exporter or a zero queue or batch size.
  explicit BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                              BatchSpanProcessorOptions options = {});
  ~BatchSpanProcessor() override;
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void on_end(SpanData span) override;
  void shutdown() override;

  // Spans refused because the queue was full.
  std::size_t dropped_spans() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::observability::otel

#include "korvel/observability/otel/trace/span_exporter.hpp"

namespace korvel::observability::otel {

bool InMemorySpanExporter::export_(const std::vector<SpanData>& spans) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) return false;
  spans_.insert(spans_.end(), spans.begin(), spans.end());
  return true;
}

void InMemorySpanExporter::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shut_down_ = true;
}

std::vector<SpanData> InMemorySpanExporter::finished_spans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spans_;
}

void InMemorySpanExporter::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  spans_.clear();
}

bool InMemorySpanExporter::is_shut_down() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_down_;
}

}  // namespace korvel::observability::otel

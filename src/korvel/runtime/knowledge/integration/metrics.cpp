#include "korvel/runtime/knowledge/integration/metrics.hpp"

#include <functional>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/base.hpp"

namespace korvel::runtime::knowledge::integration {
namespace {

using observability::metrics::Counter;

const logging::Logger& log() {
  static const logging::Logger logger("korvel.runtime.knowledge.integration.metrics");
  return logger;
}

// A number from event data; TypeError for anything else (bools included), so the instrument
// never records a value the emitter did not mean as one.
double number(const Value& data, const char* key, double absent) {
  const Value* value = find_key(data, key);
  if (!value) return absent;
  if (!host::is_number(*value)) {
    throw TypeError(std::string("'") + key + "' must be a number, got " + host::repr(*value));
  }
  return as_float(*value);
}

std::string text(const Value& data, const char* key, const char* absent) {
  const Value* value = find_key(data, key);
  return value ? host::str_form(*value) : std::string(absent);
}

void on_completed(KnowledgeDomainMetrics& metrics, const events::Event& event) {
  metrics.retrieval_count.increment();
  metrics.retrieval_latency.record(number(event.data, "latency_ms", 0.0));
  // The pipelines report the chunk count as "total_chunks".
  const char* key = find_key(event.data, "chunks_returned") ? "chunks_returned" : "total_chunks";
  metrics.chunks_returned.record(number(event.data, key, 0.0));
}

void on_failed(KnowledgeDomainMetrics& metrics, const events::Event&) {
  metrics.retrieval_errors.increment();
}

void on_fallback(KnowledgeDomainMetrics& metrics, const events::Event& event) {
  metrics.fallback_usage.increment();
  metrics.strategy_counter(text(event.data, "strategy", "unknown")).increment();
}

void on_cache_hit(KnowledgeDomainMetrics& metrics, const events::Event&) {
  metrics.cache_hits.increment();
}

void on_cache_miss(KnowledgeDomainMetrics& metrics, const events::Event&) {
  metrics.cache_misses.increment();
}

void on_ingested(KnowledgeDomainMetrics& metrics, const events::Event& event) {
  // The ingest pipeline reports "chunks_created".
  const char* key = find_key(event.data, "chunks_embedded") ? "chunks_embedded" : "chunks_created";
  metrics.chunks_embedded.record(number(event.data, key, 0.0));
}

using Update = void (*)(KnowledgeDomainMetrics&, const events::Event&);

const std::vector<std::pair<std::string, Update>>& subscriptions() {
  static const std::vector<std::pair<std::string, Update>> table{
      {"retrieval.completed", on_completed},
      {"retrieval.failed", on_failed},
      {"retrieval.fallback_used", on_fallback},
      {"cache.hit", on_cache_hit},
      {"cache.miss", on_cache_miss},
      {"ingestion.completed", on_ingested},
      {"knowledge.retrieval.completed", on_completed},
      {"knowledge.retrieval.failed", on_failed},
      {"knowledge.ingested", on_ingested},
  };
  return table;
}

}  // namespace

Counter& KnowledgeDomainMetrics::strategy_counter(const std::string& strategy) {
  auto found = strategy_usage.find(strategy);
  if (found == strategy_usage.end()) {
    found = strategy_usage.emplace(strategy, Counter("knowledge.strategy.usage")).first;
    found->second.record(0.0, {{"strategy", strategy}});
  }
  return found->second;
}

const std::vector<std::string>& KnowledgeMetricsCollector::event_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, update] : subscriptions()) out.push_back(name);
    return out;
  }();
  return names;
}

KnowledgeMetricsCollector::KnowledgeMetricsCollector(
    std::shared_ptr<KnowledgeDomainMetrics> metrics,
    std::shared_ptr<events::EventEmitter> event_emitter)
    : metrics_(std::move(metrics)), emitter_(std::move(event_emitter)) {
  if (!metrics_) throw TypeError("metrics must not be null");
  if (!emitter_) throw TypeError("event_emitter must not be null");
  std::weak_ptr<KnowledgeDomainMetrics> target = metrics_;
  for (const auto& [name, update] : subscriptions()) {
    auto handler = events::make_handler([target, update = update](events::Event& event) {
      auto metrics = target.lock();
      if (!metrics) return;
      try {
        update(*metrics, event);
      } catch (const std::exception& error) {
        log().warning("knowledge_metric_skipped",
                      {{"event_name", event.name}, {"error", error.what()}});
      }
    });
    emitter_->on(name, handler);
    handlers_.push_back(std::move(handler));
  }
}

KnowledgeMetricsCollector::~KnowledgeMetricsCollector() {
  const auto& names = event_names();
  for (std::size_t i = 0; i < handlers_.size(); ++i) emitter_->off(names[i], handlers_[i]);
}

}  // namespace korvel::runtime::knowledge::integration

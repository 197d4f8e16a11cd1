// The knowledge area's metric instruments and the collector that fills them from events.
//
// `KnowledgeDomainMetrics` holds the "knowledge." instruments; strategy usage is one counter per
// strategy label ("knowledge.strategy.usage" {strategy: name}), made on first use, since one
// counter is one series. `KnowledgeMetricsCollector` subscribes to the retrieval, fallback,
// cache and ingestion events under both the short names ("retrieval.completed",
// "retrieval.failed", "retrieval.fallback_used", "cache.hit", "cache.miss",
// "ingestion.completed") and the names the knowledge pipelines emit
// ("knowledge.retrieval.completed", "knowledge.retrieval.failed", "knowledge.ingested"). A
// handler never fails the emitter's caller: a value it cannot record (a non-numeric latency) is
// logged and skipped. The subscriptions end with the collector.
//
//   auto metrics = std::make_shared<KnowledgeDomainMetrics>();
//   auto bus = std::make_shared<events::EventEmitter>();
//   KnowledgeMetricsCollector collector(metrics, bus);
//   co_await bus->emit("knowledge.retrieval.completed", Value{{"latency_ms", 12.0}});
//   metrics->retrieval_count.value();   // 1
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvel/events/emitter.hpp"
#include "korvel/observability/metrics/counters.hpp"
#include "korvel/observability/metrics/gauges.hpp"
#include "korvel/observability/metrics/histograms.hpp"

namespace korvel::runtime::knowledge::integration {

// Each holder's instruments are its own; nothing here sets the two gauges.
struct KnowledgeDomainMetrics {
  observability::metrics::Counter retrieval_count{"knowledge.retrieval.count"};
  observability::metrics::Histogram retrieval_latency{"knowledge.retrieval.latency"};
  observability::metrics::Counter retrieval_errors{"knowledge.retrieval.errors"};
  observability::metrics::Histogram chunks_returned{"knowledge.retrieval.chunks_returned"};
  observability::metrics::Counter chunks_embedded{"knowledge.ingestion.chunks_embedded"};
  // Strategy name to its series.
  std::map<std::string, observability::metrics::Counter> strategy_usage{};
  observability::metrics::Counter fallback_usage{"knowledge.strategy.fallback"};
  observability::metrics::Counter cache_hits{"knowledge.cache.hits"};
  observability::metrics::Counter cache_misses{"knowledge.cache.misses"};
  observability::metrics::Gauge sources_total{"knowledge.sources.total"};
  observability::metrics::Gauge sources_ready{"knowledge.sources.ready"};

  // The series of `strategy`, made on first use.
  observability::metrics::Counter& strategy_counter(const std::string& strategy);
};

class KnowledgeMetricsCollector {
 public:
  // TypeError "metrics must not be null" / "event_emitter must not be null".
  KnowledgeMetricsCollector(std::shared_ptr<KnowledgeDomainMetrics> metrics,
                            std::shared_ptr<events::EventEmitter> event_emitter);
  ~KnowledgeMetricsCollector();
  KnowledgeMetricsCollector(const KnowledgeMetricsCollector&) = delete;
  KnowledgeMetricsCollector& operator=(const KnowledgeMetricsCollector&) = delete;

  // The event names subscribed to, in subscription order.
  static const std::vector<std::string>& event_names();

 private:
  std::shared_ptr<KnowledgeDomainMetrics> metrics_;
  std::shared_ptr<events::EventEmitter> emitter_;
  std::vector<events::EventHandlerPtr> handlers_{};  // one per name of event_names()
};

}  // namespace korvel::runtime::knowledge::integration

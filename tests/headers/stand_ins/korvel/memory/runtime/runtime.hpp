// What the memory runtime headers' examples leave to the reader: the registry, the read
// repository, the instruments and a record to store.
#pragma once

#include <memory>

#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/observability/collector.hpp"

inline std::shared_ptr<korvel::memory::pipeline::PipelineRegistry> registry;
inline std::shared_ptr<korvel::memory::MemoryReadRepository> reads;
inline std::shared_ptr<korvel::memory::pipeline::MemoryMetrics> metrics;
inline std::shared_ptr<korvel::observability::MetricsSink> collector;
inline std::shared_ptr<korvel::memory::MemoryRecord> record;

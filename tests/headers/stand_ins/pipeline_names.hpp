// Names the memory pipeline headers' examples leave to the reader: the repositories and the
// record a pipeline works on, the caller, and the optional parts a pipeline is given.
// `backend` is also a korvel namespace, so it lives in `example`.
#pragma once

#include <exception>
#include <memory>

#include <korvel/embedding/base.hpp>
#include <korvel/memory/backend/contract.hpp>
#include <korvel/memory/feedback.hpp>
#include <korvel/memory/graph.hpp>
#include <korvel/memory/pipeline/pipeline.hpp>
#include <korvel/memory/record.hpp>
#include <korvel/memory/repositories.hpp>
#include <korvel/memory/tenant.hpp>
#include <korvel/observability/collector.hpp>

inline std::shared_ptr<korvel::memory::MemoryRecord> record, changed;
inline std::shared_ptr<korvel::memory::MemoryReadRepository> reads;
inline std::shared_ptr<korvel::memory::MemoryWriteRepository> writes;
inline std::shared_ptr<korvel::memory::pipeline::RecordLocks> locks;
inline korvel::memory::TenantContext caller;
inline std::shared_ptr<korvel::memory::MemoryGraph> graph;
inline std::shared_ptr<korvel::embedding::EmbeddingProvider> embedder;
inline std::shared_ptr<korvel::memory::pipeline::FeedbackStore> store;
inline korvel::memory::Feedback feedback;
inline std::shared_ptr<korvel::memory::pipeline::MemoryPipeline> store_pipeline;
inline std::shared_ptr<korvel::observability::MetricsSink> collector;
inline korvel::memory::pipeline::PipelineRegistry registry;
inline std::exception error;

namespace example {
inline std::shared_ptr<korvel::memory::backend::MemoryBackend> backend;
}  // namespace example

#include "korvel/memory/intelligence.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"
#include "korvel/memory/contradiction.hpp"

namespace korvel::memory {

namespace {

Embedding embedding_of(const MemoryRecord& record) {
  if (!record.embedding) return std::nullopt;
  return std::span<const double>(*record.embedding);
}

}  // namespace

double IntelligenceEngine::score_importance(const MemoryRecord& item) const {
  double score = 0.5;
  if (item.source_reliability > 0.8) score += 0.2;
  if (host::unicode::length(item.content) > 50) score += 0.1;
  if (!item.related_to.empty()) score += 0.1;
  return std::min(score, 1.0);
}

double IntelligenceEngine::score_confidence(const MemoryRecord& item) const {
  double score = 0.5;
  if (item.source_reliability > 0.8) {
    score += 0.3;
  } else if (item.source_reliability < 0.2) {
    score -= 0.3;
  }
  if (item.is_confirmed) score = 1.0;
  if (item.is_disputed) score -= 0.3;
  return std::clamp(score, 0.0, 1.0);
}

double IntelligenceEngine::score_quality(const MemoryRecord& item) const {
  double score = 0.5;
  if (host::unicode::length(item.content) > 20) score += 0.2;
  if (!item.tags.empty()) score += 0.1;
  if (!item.category.empty()) score += 0.1;
  return std::min(score, 1.0);
}

MemoryClassification IntelligenceEngine::classify(const MemoryRecord& item) const {
  return {.memory_type = item.memory_type, .category = item.category, .tags = item.tags};
}

std::vector<MemoryContradiction> IntelligenceEngine::detect_contradictions(
    const MemoryRecord& item, std::span<const std::shared_ptr<const MemoryRecord>> existing) const {
  std::vector<MemoryContradiction> found;
  const ContradictionProbe probe(item.content, embedding_of(item));
  for (const auto& stored : existing) {
    const MemoryRecord& other = *stored;
    const auto signal = probe.against(other.content, embedding_of(other));
    if (!signal || !signal->opposition) continue;
    found.push_back({.memory_id = item.id,
                     .contradicts = {other.id},
                     .conflict_score = signal->confidence,
                     .reason = signal->reason});
  }
  return found;
}

}  // namespace korvel::memory

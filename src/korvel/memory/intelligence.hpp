// Heuristic scores, classification and contradiction reports for a memory record, by fixed rules
// and without a model. The write pipelines take the engine through `RecordIntelligence`.
//
//   IntelligenceEngine engine;
//   record.importance_score = engine.score_importance(record);   // 0.5 .. 0.9
//   auto conflicts = engine.detect_contradictions(record, existing);  // stored records, shared
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "korvel/memory/contracts.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory {

class RecordIntelligence {
 public:
  virtual ~RecordIntelligence() = default;
  virtual double score_importance(const MemoryRecord& item) const = 0;
  virtual double score_confidence(const MemoryRecord& item) const = 0;
  virtual double score_quality(const MemoryRecord& item) const = 0;
  virtual MemoryClassification classify(const MemoryRecord& item) const = 0;
  virtual std::vector<MemoryContradiction> detect_contradictions(
      const MemoryRecord& item,
      std::span<const std::shared_ptr<const MemoryRecord>> existing) const = 0;
};

class IntelligenceEngine : public RecordIntelligence {
 public:
  // 0.5, +0.2 for reliability above 0.8, +0.1 for content over 50 characters, +0.1 with relations.
  double score_importance(const MemoryRecord& item) const override;
  // 0.5 moved by reliability (+0.3 above 0.8, -0.3 below 0.2); confirmed sets 1.0, disputed
  // takes 0.3 off; clamped to [0, 1].
  double score_confidence(const MemoryRecord& item) const override;
  // 0.5, +0.2 for content over 20 characters, +0.1 with tags, +0.1 with a category.
  double score_quality(const MemoryRecord& item) const override;
  MemoryClassification classify(const MemoryRecord& item) const override;
  // One report per existing record whose contradiction signal is an opposition, in order.
  std::vector<MemoryContradiction> detect_contradictions(
      const MemoryRecord& item,
      std::span<const std::shared_ptr<const MemoryRecord>> existing) const override;
};

}  // namespace korvel::memory

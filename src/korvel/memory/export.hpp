// Handing a host the trusted records of one tenant, each with the feedback judged on it.
//
// A record is exported when it is live (not deleted, archived, waiting for review or
// quarantined), belongs to the tenant, and meets the criteria's type, confirmation, provenance,
// score and feedback demands. Reads only.
//
//   MemoryExporter exporter(reads, backend);   // the backend as feedback source
//   auto rows = co_await exporter.export_({.tenant = "acme", .verified_only = true, .limit = 100});
//   exporter.skipped_needs_review();           // left out only because they wait for review
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/not_null.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/feedback.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

struct ExportCriteria {
  std::string tenant{};
  std::optional<std::vector<MemoryType>> memory_types{};  // absent: every type
  bool verified_only = false;                             // only confirmed records
  bool exclude_inferred = true;                           // leave out source_type "inferred"
  std::optional<double> min_confidence{};
  std::optional<double> min_importance{};
  std::optional<double> min_quality{};
  // Only records with at least one judgement of these types; absent: no such demand.
  std::optional<std::vector<FeedbackType>> feedback_types{};
  // Records with any judgement of these types are left out.
  std::vector<FeedbackType> exclude_feedback_types{FeedbackType::INCORRECT, FeedbackType::OUTDATED};
  std::optional<std::int64_t> limit{};  // at least 1 (ValueError otherwise); absent: no cap
};

struct ExportRow {
  backend::RecordRef record{};
  std::vector<Feedback> feedback{};  // in the source's order
};

class MemoryExporter {
 public:
  // `feedback_source`: a backend whose feedback persistence is offered, or null for none. TypeError
  // for a null `read_repo`.
  explicit MemoryExporter(std::shared_ptr<MemoryReadRepository> read_repo,
                          std::shared_ptr<backend::MemoryBackend> feedback_source = nullptr)
      : read_repo_(host::not_null(std::move(read_repo), "read_repo")),
        feedback_source_(std::move(feedback_source)) {}

  // The selected rows, in repository order. ValueError for a `limit` below 1.
  async::Task<std::vector<ExportRow>> export_(ExportCriteria criteria);

  // Of the last export: records left out while flagged for review (neither deleted nor archived).
  std::int64_t skipped_needs_review() const noexcept { return skipped_needs_review_; }
  // Of the last feedback fetch: whether it reached the fetch ceiling and may have been cut.
  bool feedback_truncated() const noexcept { return feedback_truncated_; }

 private:
  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<backend::MemoryBackend> feedback_source_;
  std::int64_t skipped_needs_review_ = 0;
  bool feedback_truncated_ = false;
};

}  // namespace korvel::memory

#include "korvel/memory/pipeline/requests.hpp"

namespace korvel::memory::pipeline {
namespace {

bool same_record(const std::shared_ptr<MemoryRecord>& a, const std::shared_ptr<MemoryRecord>& b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

}  // namespace

bool PipelineRequest::same_base(const PipelineRequest& other) const {
  return trace_id == other.trace_id && timeout_ms == other.timeout_ms &&
         request_id == other.request_id && value_equal(metadata, other.metadata);
}

bool StoreRequest::operator==(const StoreRequest& other) const {
  return same_base(other) && same_record(record, other.record) && context == other.context &&
         scope == other.scope;
}

bool SearchRequest::operator==(const SearchRequest& other) const {
  return same_base(other) && query == other.query && context == other.context;
}

bool UpdateRequest::operator==(const UpdateRequest& other) const {
  return same_base(other) && same_record(record, other.record) && context == other.context &&
         expected_version == other.expected_version;
}

bool DeleteRequest::operator==(const DeleteRequest& other) const {
  return same_base(other) && memory_id == other.memory_id && context == other.context;
}

bool ArchiveRequest::operator==(const ArchiveRequest& other) const {
  return same_base(other) && memory_id == other.memory_id && context == other.context;
}

bool RestoreRequest::operator==(const RestoreRequest& other) const {
  return same_base(other) && memory_id == other.memory_id && context == other.context;
}

bool ConsolidateRequest::operator==(const ConsolidateRequest& other) const {
  return same_base(other) && tenant == other.tenant && context == other.context;
}

bool FeedbackRequest::operator==(const FeedbackRequest& other) const {
  return same_base(other) && result_id == other.result_id && feedback_type == other.feedback_type &&
         comment == other.comment && context == other.context;
}

bool NavigateRequest::operator==(const NavigateRequest& other) const {
  return same_base(other) && limit == other.limit && before == other.before &&
         exclude_inferred == other.exclude_inferred && context == other.context;
}

}  // namespace korvel::memory::pipeline

// The typed request of each memory operation.
//
// `PipelineRequest` holds what every request carries; each operation has its own request type
// derived from it, built with designated initialisers (base fields are set afterwards). A request
// is plain data: it checks nothing; each pipeline checks what it needs. Store and update carry the
// record as a shared object: the pipeline changes that very object and answers it.
//
//   auto record = std::make_shared<MemoryRecord>(MemoryRecord{.id = "m1", .content = "tea"});
//   StoreRequest request{.record = record, .context = TenantContext{.tenant_id = "default"}};
//   request.trace_id = "t-1";
//   request.operation();   // MemoryOperation::STORE
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

class PipelineRequest {
 public:
  std::string trace_id{};
  std::optional<double> timeout_ms{};  // read by no pipeline
  std::string request_id{};
  Value metadata = Value::object();  // the caller's free extras

  // The operation whose request this is.
  MemoryOperation operation() const noexcept { return operation_; }

 protected:
  explicit PipelineRequest(MemoryOperation operation) noexcept : operation_(operation) {}

  // The common fields compare equal (maps as dicts).
  bool same_base(const PipelineRequest& other) const;

 private:
  MemoryOperation operation_;
};

// The base of the request of `Operation`; lets each request stay an aggregate.
template <MemoryOperation Operation>
class RequestFor : public PipelineRequest {
 public:
  RequestFor() noexcept : PipelineRequest(Operation) {}
};

struct StoreRequest : RequestFor<MemoryOperation::STORE> {
  std::shared_ptr<MemoryRecord> record{};
  std::optional<TenantContext> context{};  // absent: the trusted in-process caller
  std::optional<MemoryScope> scope{};      // the quota to check; absent: the pipeline's default
  bool operator==(const StoreRequest& other) const;
};

struct SearchRequest : RequestFor<MemoryOperation::SEARCH> {
  std::optional<MemorySearchQuery> query{};
  std::optional<TenantContext> context{};
  bool operator==(const SearchRequest& other) const;
};

struct UpdateRequest : RequestFor<MemoryOperation::UPDATE> {
  std::shared_ptr<MemoryRecord> record{};  // the new state of a stored record
  std::optional<TenantContext> context{};
  std::int64_t expected_version = 0;  // the version the caller expects stored
  bool operator==(const UpdateRequest& other) const;
};

struct DeleteRequest : RequestFor<MemoryOperation::DELETE> {
  std::string memory_id{};
  std::optional<TenantContext> context{};
  bool operator==(const DeleteRequest& other) const;
};

struct ArchiveRequest : RequestFor<MemoryOperation::ARCHIVE> {
  std::string memory_id{};
  std::optional<TenantContext> context{};
  bool operator==(const ArchiveRequest& other) const;
};

struct RestoreRequest : RequestFor<MemoryOperation::RESTORE> {
  std::string memory_id{};
  std::optional<TenantContext> context{};
  bool operator==(const RestoreRequest& other) const;
};

struct ConsolidateRequest : RequestFor<MemoryOperation::CONSOLIDATE> {
  std::string tenant{};
  std::optional<TenantContext> context{};
  bool operator==(const ConsolidateRequest& other) const;
};

struct FeedbackRequest : RequestFor<MemoryOperation::FEEDBACK> {
  std::string result_id{};  // the judged record
  std::string feedback_type = "relevant";
  std::string comment{};
  std::optional<TenantContext> context{};
  bool operator==(const FeedbackRequest& other) const;
};

struct NavigateRequest : RequestFor<MemoryOperation::NAVIGATE> {
  std::int64_t limit = 5;
  std::optional<host::Timestamp> before{};
  bool exclude_inferred = false;
  std::optional<TenantContext> context{};
  bool operator==(const NavigateRequest& other) const;
};

}  // namespace korvel::memory::pipeline

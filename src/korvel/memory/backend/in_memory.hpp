// The process-local memory backend: records, feedback and scoring weights held in this object.
//
// The default backend when nothing else is configured; everything vanishes with the object. Every
// operation completes without suspending, so on one loop operations never interleave. Results
// come in store order (the order each key was first stored); `query` is not newest-first.
//
//   auto store = std::make_shared<InMemoryBackend>();
//   co_await store->put(record);
//   auto live = co_await store->query({.tenant = "acme", .types = {memory::MemoryType::FACT}});
#pragma once

#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/internal/record_key.hpp"

namespace korvel::memory::backend {

class InMemoryBackend : public MemoryBackend {
 public:
  std::string_view class_name() const noexcept override { return "InMemoryBackend"; }
  // It takes no options.
  ConstructorProfile constructor_profile() const override {
    return {.accepted = std::vector<std::string>{}};
  }
  bool supports_feedback_persistence() const noexcept override { return true; }
  bool supports_policy_persistence() const noexcept override { return true; }
  bool put_many_lands_whole() const noexcept override {
    return typeid(*this) == typeid(InMemoryBackend);
  }

 protected:
  async::Task<void> do_put(MemoryRecord record) override;
  // The whole batch in one step, without going through do_put: a derived backend that delays its
  // single writes still stores a batch at once, all of it.
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override;
  async::Task<RecordRef> do_get(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                   std::string tenant) override;
  async::Task<bool> do_delete(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_query(QueryOptions options) override;
  async::Task<std::unique_ptr<CandidateRows>> do_query_candidate_rows(
      QueryOptions options) override;
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_tenants() override;
  async::Task<void> do_put_feedback(Feedback feedback, std::string tenant) override;
  async::Task<std::vector<Feedback>> do_list_feedback(std::string tenant,
                                                      FeedbackQuery query) override;
  async::Task<void> do_put_scoring_policy(std::string tenant, Value weights) override;
  async::Task<std::optional<Value>> do_get_scoring_policy(std::string tenant) override;

 private:
  // One tenant's records in store order, keyed by id.
  using TenantRecords = host::OrderedMap<std::string, RecordRef>;

  // Stores `record` under its key, replacing what was there.
  void hold(MemoryRecord record);
  void erase_record(const internal::RecordKey& key);
  // Hands each live record of the query to `take`, in store order, after telling `reserve` how
  // many records the tenant holds.
  template <class Reserve, class Take>
  void select(const QueryOptions& options, Reserve reserve, Take take) const;

  // Every record in store order across tenants (what an unscoped walk sees), and the same records
  // grouped by tenant, so that a walk of one tenant never passes another's rows. A tenant's
  // group keeps the store order of its keys: both maps see the same inserts and erasures.
  host::OrderedMap<internal::RecordKey, RecordRef, internal::RecordKeyHash> store_;
  host::TextHashMap<TenantRecords> by_tenant_;  // no empty groups
  std::vector<std::pair<std::string, Feedback>> feedback_;
  host::TextHashMap<std::string> feedback_tenants_;  // feedback id → its tenant
  host::TextHashMap<Value> scoring_policies_;
};

}  // namespace korvel::memory::backend

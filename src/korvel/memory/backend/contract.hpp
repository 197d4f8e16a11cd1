// The storage contract every memory backend fulfils.
//
// Records are keyed by (tenant, id). Every operation on records, feedback and policies works in one
// tenant: an absent tenant means the records' default tenant "default", never "any tenant". The
// few maintenance jobs that must see every tenant call the separate `..._all_tenants` operations.
// Reads hide expired records without removing them; `entries`, `relationship_entries` and
// `tenants` include them.
//
// Reads answer `RecordRef`s, immutable snapshots: change a record by putting a changed copy.
// Optional operations are announced by the capability flags; calling one that is not offered
// raises NotImplementedError.
//
//   std::shared_ptr<MemoryBackend> store = std::make_shared<InMemoryBackend>();
//   co_await store->put(record);                                  // record.tenant == "acme"
//   RecordRef back = co_await store->get("m1", "acme");           // null when absent or expired
//   auto newest = co_await store->query({.tenant = "acme", .limit = 10});
//   if (store->supports_vector_search()) {
//     auto similar = co_await store->search(vector, {.tenant = "acme", .limit = 5});
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/candidate.hpp"
#include "korvel/memory/candidate_rows.hpp"
#include "korvel/memory/feedback.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory::backend {

// A stored record as a read hands it out; never changed after it was read.
using RecordRef = std::shared_ptr<const MemoryRecord>;

// The tenant of every operation that is given none.
inline constexpr std::string_view DEFAULT_TENANT = "default";

// Filters of `query` and `query_candidates`.
struct QueryOptions {
  std::optional<std::string> tenant{};  // absent: DEFAULT_TENANT
  std::vector<MemoryType> types{};      // empty: any type
  // ISO-8601 bounds, inclusive; empty or unreadable text sets no bound.
  std::optional<std::string> after{};
  std::optional<std::string> before{};
  std::optional<std::int64_t> within_days{};  // absent or 0: no window
  std::optional<std::int64_t> limit{};        // absent: no cap; negative: ValueError
  // Only records of this owner (`user_id`); only for backends whose `query_takes_user()` is true.
  std::optional<std::string> user{};
};

// Options of `search`.
struct SearchOptions {
  std::optional<std::string> tenant{};      // absent: DEFAULT_TENANT
  std::int64_t limit = 10;                  // negative: ValueError
  std::optional<double> score_threshold{};  // a score equal to it passes
  std::optional<std::string> user{};        // only where `search_takes_user()` is true
};

// Filters of `list_feedback`.
struct FeedbackQuery {
  std::optional<std::string> result_id{};
  std::int64_t limit = 100;  // negative: ValueError
  std::optional<std::string> user{};
};

// The named options a backend class's constructor takes. `accepted` absent: the class does not
// say (treated like an empty list); `takes_any`: it also takes options it does not name.
struct ConstructorProfile {
  std::optional<std::vector<std::string>> accepted{};
  bool takes_any = false;
};

class MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;

  // The concrete class's bare name, for messages.
  virtual std::string_view class_name() const noexcept = 0;

  // The constructor options of this backend's class (default: the class says nothing).
  virtual ConstructorProfile constructor_profile() const { return {}; }
  // The value this instance was built with for constructor option `name`, or nullopt when the
  // backend does not keep one (then nobody can tell whether a configured value took effect).
  virtual std::optional<Value> constructor_option(std::string_view /*name*/) const {
    return std::nullopt;
  }

  // Capability flags; each announces optional operations.
  virtual bool supports_vector_search() const noexcept { return false; }         // search
  virtual bool supports_feedback_persistence() const noexcept { return false; }  // *_feedback
  virtual bool supports_policy_persistence() const noexcept { return false; }    // *_scoring_policy
  // `query` answers newest first and applies `limit` to that order.
  virtual bool supports_ordered_query() const noexcept { return false; }
  // `query_candidates` builds light candidates of its own instead of wrapping `query`'s records.
  virtual bool supports_candidate_query() const noexcept { return false; }
  // Whether `query`/`query_candidates` and `search` honour the `user` option.
  virtual bool query_takes_user() const noexcept { return false; }
  virtual bool search_takes_user() const noexcept { return false; }

  // Stores `record` under (its tenant, its id), replacing what was there. ValueError for an
  // embedding holding NaN or an infinity (it would make every ranking over it meaningless), for
  // a text (metadata included) that is not UTF-8, and for metadata nested deeper than the JSON
  // reader's limit: no read could give such a record back. A record whose `created_at` was left
  // at its default is dated now (and an `updated_at` left so takes the creation time).
  async::Task<void> put(MemoryRecord record);
  // Stores `record` as `put` does while its tenant holds fewer than `max_records` live records,
  // else raises MemoryQuotaError and writes nothing. The count and the write are one step, so
  // stores of one tenant issued together never pass the limit between them.
  async::Task<void> put_within_quota(MemoryRecord record, std::int64_t max_records);
  // Stores each record as `put` does, in order: a key named twice ends as its later record.
  // Backends with transactions store all or none; the default `do_put_many` puts one record at a
  // time, so a cut may keep a prefix of the batch. A caller that must not be split over any backend
  // orders its batch so that any prefix can be finished later and the last record marks it done.
  async::Task<void> put_many(std::vector<MemoryRecord> records);
  // Whether `put_many` stores a batch all or none: no cut or failure keeps a prefix of it. Default
  // false, as the default `do_put_many` may keep one. The library's backends whose batch is one
  // transaction or one step answer true for an instance of their own class only: a subclass may
  // replace `do_put_many`, and answers true itself where it keeps theirs. A backend that forwards
  // to another answers what the other does only where its `do_put_many` forwards the batch whole.
  virtual bool put_many_lands_whole() const noexcept { return false; }
  // The live record (tenant, id), or null.
  async::Task<RecordRef> get(std::string id, std::string tenant = std::string(DEFAULT_TENANT));
  // The live records of `tenant` whose id is among `ids`, each once, in the backend's order.
  async::Task<std::vector<RecordRef>> get_batch(std::vector<std::string> ids,
                                                std::string tenant = std::string(DEFAULT_TENANT));
  // Removes (tenant, id), expired or not; true when a record was removed.
  async::Task<bool> delete_(std::string id, std::string tenant = std::string(DEFAULT_TENANT));
  // The live records passing every filter. ValueError for a negative limit, or for `user` on a
  // backend that cannot honour it.
  async::Task<std::vector<RecordRef>> query(QueryOptions options = {});
  // The selection of `query` as scoring candidates that build the full record on demand.
  async::Task<std::vector<ScoringCandidate>> query_candidates(QueryOptions options = {});
  // The selection of `query` as one batch of scoring views over the rows the backend keeps, which
  // builds or shares a row's full record on demand. Raises as `query` does.
  async::Task<std::unique_ptr<CandidateRows>> query_candidate_rows(QueryOptions options = {});
  // The number of live records of `tenant`.
  async::Task<std::int64_t> count(std::string tenant = std::string(DEFAULT_TENANT));
  // Every record of `tenant`, expired ones included.
  async::Task<std::vector<RecordRef>> entries(std::string tenant = std::string(DEFAULT_TENANT));
  // Removes the expired records of `tenant`; how many went.
  async::Task<std::int64_t> delete_expired(std::string tenant = std::string(DEFAULT_TENANT));
  // Removes every record of `tenant` (feedback and policies stay); how many went.
  async::Task<std::int64_t> clear(std::string tenant = std::string(DEFAULT_TENANT));
  // The records of `tenant` with at least one relation (expired included).
  async::Task<std::vector<RecordRef>> relationship_entries(
      std::string tenant = std::string(DEFAULT_TENANT));
  // The distinct tenants holding a record (expired included), ascending. NotImplementedError
  // where the backend cannot enumerate them.
  async::Task<std::vector<std::string>> tenants();

  // Maintenance across every tenant.
  async::Task<std::int64_t> count_all_tenants();
  async::Task<std::vector<RecordRef>> entries_all_tenants();
  async::Task<std::vector<RecordRef>> relationship_entries_all_tenants();
  async::Task<std::int64_t> delete_expired_all_tenants();
  async::Task<std::int64_t> clear_all_tenants();

  // Optional: the live records most similar to `embedding` by cosine, most similar first, ties
  // by (tenant, id). MemoryEmbeddingDimensionError when no in-scope vector has its width.
  async::Task<std::vector<RecordRef>> search(std::vector<double> embedding,
                                             SearchOptions options = {});
  // Optional: relevance feedback of `tenant`. ValueError when `feedback.id` is stored under
  // another tenant.
  async::Task<void> put_feedback(Feedback feedback,
                                 std::string tenant = std::string(DEFAULT_TENANT));
  // Optional: the tenant's feedback, oldest first.
  async::Task<std::vector<Feedback>> list_feedback(std::string tenant = std::string(DEFAULT_TENANT),
                                                   FeedbackQuery query = {});
  // Optional: the tenant's scoring weights.
  async::Task<void> put_scoring_policy(std::string tenant, Value weights);
  async::Task<std::optional<Value>> get_scoring_policy(
      std::string tenant = std::string(DEFAULT_TENANT));
  // Releases files and connections; the next operation reopens them. Called only by the owner,
  // when no operation is in flight.
  virtual void close() {}

 protected:
  virtual async::Task<void> do_put(MemoryRecord record) = 0;
  virtual async::Task<void> do_put_many(std::vector<MemoryRecord> records);
  // Default: `do_count`, then `do_put`. One step only where neither suspends (the in-memory
  // backend); a backend whose operations wait on a store must count and write in one
  // transaction of that store.
  virtual async::Task<void> do_put_within_quota(MemoryRecord record, std::int64_t max_records);
  virtual async::Task<RecordRef> do_get(std::string id, std::string tenant) = 0;
  virtual async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                           std::string tenant) = 0;
  virtual async::Task<bool> do_delete(std::string id, std::string tenant) = 0;
  virtual async::Task<std::vector<RecordRef>> do_query(QueryOptions options) = 0;
  // Default: wraps the records of `do_query`.
  virtual async::Task<std::vector<ScoringCandidate>> do_query_candidates(QueryOptions options);
  // Default: the candidates of `do_query_candidates` where the backend builds its own, else the
  // records of `do_query`.
  virtual async::Task<std::unique_ptr<CandidateRows>> do_query_candidate_rows(QueryOptions options);
  // `tenant` absent: every tenant.
  virtual async::Task<std::int64_t> do_count(std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) = 0;
  // Default: the entries with a relation.
  virtual async::Task<std::vector<RecordRef>> do_relationship_entries(
      std::optional<std::string> tenant);
  virtual async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) = 0;
  virtual async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<std::string>> do_tenants();

  virtual async::Task<std::vector<RecordRef>> do_search(std::vector<double> embedding,
                                                        SearchOptions options);
  virtual async::Task<void> do_put_feedback(Feedback feedback, std::string tenant);
  virtual async::Task<std::vector<Feedback>> do_list_feedback(std::string tenant,
                                                              FeedbackQuery query);
  virtual async::Task<void> do_put_scoring_policy(std::string tenant, Value weights);
  virtual async::Task<std::optional<Value>> do_get_scoring_policy(std::string tenant);

  // NotImplementedError "<class> does not offer `<operation>`".
  [[noreturn]] void not_offered(std::string_view operation) const;

 private:
  // ValueError for a negative limit, or for `user` where queries cannot honour it.
  void check_query(const QueryOptions& options, std::string_view operation) const;
};

// True when `record` names at least one related, derived-from, contradicted or supported id.
bool has_relations(const MemoryRecord& record) noexcept;

}  // namespace korvel::memory::backend

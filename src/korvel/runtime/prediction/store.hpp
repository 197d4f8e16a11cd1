// The storage interface behind the prediction runtime.
//
// A store files predictions and their evidence ledgers by namespace (the caller's optional
// tenant, resolved by the store) and answers questions about rows; it never derives a status,
// a verdict or a calibration. The public members hold the defaults and the argument checks and
// call the protected operations an implementation provides. With `store` any store:
//
//   co_await store.put(prediction, {.tenant = "acme"});
//   std::int64_t seq = co_await store.append_evidence(prediction.id(), evidence);
//   auto due = co_await store.list_due(now, {.limit = 10, .tenant = "acme"});
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/prediction/rows.hpp"

namespace korvel::runtime::prediction {

// Runs inside a store's critical section on the stored prediction and its whole ledger
// (ascending seq) before a withdrawal; it vetoes by raising. It must not call the store.
using AbandonGuard = std::function<void(const Prediction&, std::span<const Evidence>)>;

struct TenantOptions {
  std::optional<std::string> tenant{};
};

struct RowListOptions {
  std::optional<std::int64_t> limit{};
  std::optional<std::string> tenant{};
};

struct EvidenceListOptions {
  std::optional<std::int64_t> after_seq{};
  std::optional<std::int64_t> limit{};
  std::optional<std::string> tenant{};
};

class PredictionStore {
 public:
  virtual ~PredictionStore() = default;

  // Whether what the store holds outlives the process.
  virtual bool durable() const { return false; }
  // Whether the store keeps calibration data; no store does yet.
  virtual bool supports_calibration_persistence() const { return false; }

  // Files `prediction` under its id, replacing a record with that id (its ledger stays).
  async::Task<void> put(Prediction prediction, TenantOptions options = {});
  // The record, or nothing. A stored row that cannot be rebuilt is refused, never answered.
  async::Task<std::optional<Prediction>> get(std::string id, TenantOptions options = {});
  // Withdrawn predictions for ABANDONED, open ones for any other status, all for none; by
  // creation time, unreadable rows first, cut to the limit.
  async::Task<std::vector<PredictionRow>> list_by_status(std::optional<PredictionStatus> status,
                                                         RowListOptions options = {});
  // Runs `guard`, then stores the copy withdrawn for `reason` and answers it (or the unreadable
  // row). PredictionNotFoundError "no prediction '<id>' in this namespace".
  async::Task<PredictionRow> abandon(std::string id, std::string reason, AbandonGuard guard,
                                     TenantOptions options = {});
  // The open predictions whose horizon is at or before `before`, by horizon, unreadable ones
  // first, cut to the limit.
  async::Task<std::vector<PredictionRow>> list_due(Timestamp before, RowListOptions options = {});
  // Appends `evidence` under the namespace's next seq and answers it; a repeated operation id
  // answers the earlier row's seq and writes nothing. Refuses an abandoned prediction.
  async::Task<std::int64_t> append_evidence(std::string id, Evidence evidence,
                                            TenantOptions options = {});
  // The ledger in ascending seq, after `after_seq`, the first `limit` rows.
  async::Task<std::vector<Evidence>> list_evidence(std::string id,
                                                   EvidenceListOptions options = {});
  // The namespaces holding at least one prediction, ascending.
  async::Task<std::vector<std::string>> namespaces();

 protected:
  // The operations, called after the argument checks that need no stored state.
  virtual async::Task<void> do_put(Prediction prediction, std::optional<std::string> tenant) = 0;
  virtual async::Task<std::optional<Prediction>> do_get(std::string id,
                                                        std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<PredictionRow>> do_list_by_status(
      std::optional<PredictionStatus> status, RowListOptions options) = 0;
  virtual async::Task<PredictionRow> do_abandon(std::string id, std::string reason,
                                                AbandonGuard guard,
                                                std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<PredictionRow>> do_list_due(Timestamp before,
                                                              RowListOptions options) = 0;
  virtual async::Task<std::int64_t> do_append_evidence(std::string id, Evidence evidence,
                                                       std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<Evidence>> do_list_evidence(std::string id,
                                                              EvidenceListOptions options) = 0;
  virtual async::Task<std::vector<std::string>> do_namespaces() = 0;
};

// "no prediction '<id>' in this namespace".
std::string not_found_message(std::string_view id);
// The reason a negative evidence-list limit is refused.
inline constexpr std::string_view EVIDENCE_LIMIT_WHY =
    "a negative bound slices a ledger from the END, dropping the NEWEST evidence -- the rows a "
    "settlement turns on -- while the read answers successfully with a shorter list";
// "prediction was abandoned; evidence cannot be appended".
inline constexpr std::string_view ABANDONED_APPEND_MESSAGE =
    "prediction was abandoned; evidence cannot be appended";

}  // namespace korvel::runtime::prediction

// The process-local prediction store.
//
// One bucket per namespace behind one mutex; every operation runs to its end without
// suspending, so each is atomic with respect to every other, from any thread. Not durable.
//
//   auto store = std::make_shared<InMemoryPredictionStore>();
//   co_await store->namespaces();  // empty: a namespace appears with its first prediction
#pragma once

#include <mutex>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/prediction/store.hpp"

namespace korvel::runtime::prediction {

class InMemoryPredictionStore : public PredictionStore {
 protected:
  async::Task<void> do_put(Prediction prediction, std::optional<std::string> tenant) override;
  async::Task<std::optional<Prediction>> do_get(std::string id,
                                                std::optional<std::string> tenant) override;
  async::Task<std::vector<PredictionRow>> do_list_by_status(std::optional<PredictionStatus> status,
                                                            RowListOptions options) override;
  async::Task<PredictionRow> do_abandon(std::string id, std::string reason, AbandonGuard guard,
                                        std::optional<std::string> tenant) override;
  async::Task<std::vector<PredictionRow>> do_list_due(Timestamp before,
                                                      RowListOptions options) override;
  async::Task<std::int64_t> do_append_evidence(std::string id, Evidence evidence,
                                               std::optional<std::string> tenant) override;
  async::Task<std::vector<Evidence>> do_list_evidence(std::string id,
                                                      EvidenceListOptions options) override;
  async::Task<std::vector<std::string>> do_namespaces() override;

 private:
  struct Bucket {
    // Insertion order is the namespace's order; a replaced record keeps its place.
    host::OrderedMap<std::string, Prediction> predictions;
    host::TextHashMap<std::vector<Evidence>> evidence;
    host::TextHashMap<host::TextHashMap<std::int64_t>> seen_ops;
    std::int64_t next_seq = 0;
  };

  // Both resolve the tenant; call them with `mutex_` held.
  Bucket& open(const std::optional<std::string>& tenant);
  Bucket* read(const std::optional<std::string>& tenant);

  std::mutex mutex_;
  host::TextHashMap<Bucket> buckets_;
};

}  // namespace korvel::runtime::prediction

// The durable prediction store, on one SQLite database.
//
// Tables `predictions` and `prediction_evidence` (created when missing, refused when their
// columns differ from the records' fields), one connection, and every body on the store's thread
// one at a time; writes are "BEGIN IMMEDIATE" transactions. Rows that cannot be rebuilt are
// listed as unreadable, refused by the one-row reads, and can still be withdrawn.
//
//   auto store = std::make_shared<SQLitePredictionStore>("predictions.db");
//   store->durable();  // true: a file lies behind it (":memory:" gives false)
//   co_await store->namespaces();
//   store->close();    // the next operation reopens the file
#pragma once

#include <memory>
#include <string>

#include "korvel/runtime/prediction/store.hpp"

namespace korvel::runtime::prediction {

class SQLitePredictionStore : public PredictionStore {
 public:
  // Opens (creating when missing) the database at `path`, blocking the calling thread. Raises
  // PredictionStoreError "<SQLITE_CODE> opening the prediction store at '<path>': ..." when it
  // cannot, or when a table's columns disagree with the records.
  explicit SQLitePredictionStore(std::string path = ":memory:");
  ~SQLitePredictionStore() override;

  bool durable() const override { return durable_; }
  const std::string& path() const noexcept;

  // Waits for a running body and closes the connection; the next operation opens a new one.
  void close();

  struct State;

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
  std::shared_ptr<State> state_;
  bool durable_ = false;
};

}  // namespace korvel::runtime::prediction

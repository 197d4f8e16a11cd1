// A pluggable retriever, the request it is given and the response it answers, and a registry
// that keeps retrievers by name.
//
// The knowledge retrieval strategy calls the retriever registered under each strategy name of
// its policy in turn; host code registers its own retrievers here.
//
//   RetrieverRegistry registry;
//   registry.register_(std::make_shared<MyRetriever>());     // name() "mine"
//   RetrievalResponse response =
//       co_await registry.get("mine")->retrieve({.query = "tea", .top_k = 5});
//   registry.contains("other");                              // false
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge::contracts {

struct RetrievalRequest {
  std::string query{};
  std::optional<std::vector<double>> query_embedding{};
  std::optional<std::vector<std::string>> sources{};  // source ids
  std::int64_t top_k = 10;
  Value filters = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RetrievalRequest, (),
                      (query, query_embedding, sources, top_k, filters, metadata))
KORVEL_RECORD_EQUALITY(RetrievalRequest)

struct RetrievalResponse {
  std::vector<RetrievalCandidate> candidates{};
  std::string strategy_used{};
  double latency_ms = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RetrievalResponse, (), (candidates, strategy_used, latency_ms, metadata))
KORVEL_RECORD_EQUALITY(RetrievalResponse)

class RetrieverContract {
 public:
  virtual ~RetrieverContract() = default;
  // The name a registry keeps the retriever under.
  virtual std::string name() const = 0;
  virtual async::Task<RetrievalResponse> retrieve(RetrievalRequest request) = 0;
  // Whether the retriever uses query embeddings; false unless an implementation says so.
  virtual bool supports_embedding() const { return false; }
};

// Retrievers by name, in first-registration order. Not thread-safe: used on the loop thread.
class RetrieverRegistry {
 public:
  // Files `retriever` under its name, read once now; a name already present keeps its place
  // and gets the new retriever. TypeError "retriever must not be null".
  void register_(std::shared_ptr<RetrieverContract> retriever);
  // KeyError "Retriever not found: <name>" when absent.
  std::shared_ptr<RetrieverContract> get(const std::string& name) const;
  // A copy of the registry's map (the retrievers themselves are shared).
  host::OrderedMap<std::string, std::shared_ptr<RetrieverContract>> all() const {
    return retrievers_;
  }
  bool contains(const std::string& name) const { return retrievers_.contains(name); }

 private:
  host::OrderedMap<std::string, std::shared_ptr<RetrieverContract>> retrievers_{};
};

}  // namespace korvel::runtime::knowledge::contracts

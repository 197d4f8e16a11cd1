// The registry of the retrieval sources the RAG orchestration may query, each filed under its own
// provider id, in registration order.
//
// A provider's id is read once, when it is registered. Registering under an id already present
// replaces that provider in place; removing an id and registering it again puts it last.
//
//   RetrievalRegistry registry;
//   registry.register_(knowledge_adapter);   // provider_id() "knowledge"
//   std::shared_ptr<RetrievalProvider> source = registry.resolve("knowledge");
//   registry.has("web");                     // false
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::interfaces::rag {

// Not thread-safe: used on the loop thread.
class RetrievalRegistry {
 public:
  // Files `provider` under its id. TypeError "provider must not be null".
  void register_(std::shared_ptr<RetrievalProvider> provider);
  // KeyError "Provider not found: <id>" when nothing is filed under the id.
  void unregister(const std::string& provider_id);
  // KeyError "Provider not found: <id>" when nothing is filed under the id.
  std::shared_ptr<RetrievalProvider> resolve(const std::string& provider_id) const;
  // Every provider in registration order, as a new list.
  std::vector<std::shared_ptr<RetrievalProvider>> all() const;
  bool has(const std::string& provider_id) const { return providers_.contains(provider_id); }

 private:
  host::OrderedMap<std::string, std::shared_ptr<RetrievalProvider>> providers_;
};

}  // namespace korvel::interfaces::rag

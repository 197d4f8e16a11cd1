#include "korvel/runtime/knowledge/contracts/retrieval.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::contracts {

void RetrieverRegistry::register_(std::shared_ptr<RetrieverContract> retriever) {
  if (!retriever) throw TypeError("retriever must not be null");
  std::string name = retriever->name();
  retrievers_.insert_or_assign(std::move(name), std::move(retriever));
}

std::shared_ptr<RetrieverContract> RetrieverRegistry::get(const std::string& name) const {
  if (const auto* retriever = retrievers_.get(name)) return *retriever;
  throw KeyError("Retriever not found: " + name);
}

}  // namespace korvel::runtime::knowledge::contracts

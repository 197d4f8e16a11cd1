// The graph stores the contract suite runs over, each with a way to read a stored entity back.
#pragma once

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge {

// Reads entities through the store's own operations: the walk would not tell name and type.
class InMemoryGraphFixture {
 public:
  GraphStore& store() { return store_; }
  Entity entity(const std::string& id, const std::optional<std::string>& tenant) {
    return store_.stored_entity(id, tenant).value_or(Entity{});
  }

 private:
  InMemoryGraphStore store_;
};

using GraphStoreFixtures = ::testing::Types<InMemoryGraphFixture>;

}  // namespace korvel::runtime::knowledge

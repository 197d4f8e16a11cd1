// The graph stores the contract suite runs over, each with a way to read a stored entity back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korvel/async/run.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"
#include "temp_dir.hpp"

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

// A database file; entities are read back through a connection of the test's own.
class SqliteGraphFixture {
 public:
  GraphStore& store() { return store_; }
  Entity entity(const std::string& id, const std::optional<std::string>& tenant) {
    infrastructure::sqlite::Connection conn(path_);
    infrastructure::sqlite::Statement read(
        conn, "SELECT id, name, type FROM entities WHERE tenant = ? AND id = ?");
    read.bind(1, resolve_tenant(tenant));
    read.bind(2, id);
    if (!read.step()) return Entity{};
    return Entity{.id = std::string(read.text(0)),
                  .name = std::string(read.text(1)),
                  .type = std::string(read.text(2))};
  }

 private:
  TempDir dir_;
  std::string path_ = dir_.file("graph.db");
  SqliteGraphStore store_{path_};
};

using GraphStoreFixtures = ::testing::Types<InMemoryGraphFixture, SqliteGraphFixture>;

}  // namespace korvel::runtime::knowledge

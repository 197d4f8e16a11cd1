// Two small interfaces host code may implement: `Memory`, a key-value memory with search, and
// `GraphMemory`, a graph of relationships between named nodes.
//
// Nothing in the library implements or calls them. A concrete `Memory` supplies store, retrieve,
// search and delete; subscribe and raw queries refuse unless overridden. `GraphMemory` can be used
// as it is, and then both of its operations refuse. A refusal is raised when the operation's task
// is awaited, not when it is called, as NotImplementedError.
//
//   class NoteBook : public korvel::memory::Memory {
//    protected:
//     async::Task<void> do_store(std::string key, Value value,
//                                MemoryStoreOptions options) override;
//     async::Task<std::optional<Value>> do_retrieve(std::string key) override;
//     async::Task<std::vector<Value>> do_search(MemoryQuery query, std::int64_t limit,
//                                               std::optional<Value> filters) override;
//     async::Task<bool> do_delete(std::string key) override;
//   };
//   NoteBook notebook;
//   auto hits = co_await notebook.search();          // "" with limit 10, no filters
//   co_await notebook.graph->traverse("alice");      // NotImplementedError
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/extra_options.hpp"
#include "korvel/host/value.hpp"

namespace korvel::memory {

namespace internal {
struct MemoryStoreSignature {
  static constexpr std::string_view callee = "Memory.store";
  static std::vector<std::string_view> parameters() { return {"key", "value"}; }
};
}  // namespace internal

// Further named options of `Memory::store`, handed to the implementation.
using MemoryStoreOptions = host::ExtraOptions<internal::MemoryStoreSignature>;

// A search text or a query vector.
using MemoryQuery = std::variant<std::string, std::vector<double>>;

struct TraverseOptions {
  std::optional<std::string> relationship{};
  std::int64_t depth = 1;
};

struct MemorySearchOptions {
  std::int64_t limit = 10;
  std::optional<Value> filters{};
};

class GraphMemory {
 public:
  GraphMemory() = default;
  virtual ~GraphMemory() = default;
  GraphMemory(const GraphMemory&) = delete;
  GraphMemory& operator=(const GraphMemory&) = delete;

  // Nodes reached from `start`. Refuses by default ("Graph traversal not supported").
  async::Task<std::vector<Value>> traverse(std::string start, TraverseOptions options = {});
  // Links `source` to `target`. Refuses by default ("Graph relationships not supported").
  async::Task<void> create(std::string source, std::string target, std::string relationship,
                           std::optional<Value> properties = std::nullopt);

 protected:
  virtual async::Task<std::vector<Value>> do_traverse(std::string start,
                                                      std::optional<std::string> relationship,
                                                      std::int64_t depth);
  virtual async::Task<void> do_create(std::string source, std::string target,
                                      std::string relationship, std::optional<Value> properties);
};

class Memory {
 public:
  // Every memory owns its own graph from construction on (a plain, refusing `GraphMemory`
  // unless the implementation replaces it).
  Memory() : graph(std::make_shared<GraphMemory>()) {}
  virtual ~Memory() = default;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::shared_ptr<GraphMemory> graph;

  async::Task<void> store(std::string key, Value value, MemoryStoreOptions options = {});
  // The value under `key`, or absent.
  async::Task<std::optional<Value>> retrieve(std::string key);
  async::Task<std::vector<Value>> search(MemoryQuery query = std::string(),
                                         MemorySearchOptions options = {});
  async::Task<bool> delete_(std::string key);
  // Refuses by default ("Subscriptions not supported").
  async::Task<void> subscribe(std::string channel,
                              std::function<async::Task<void>(Value)> callback);
  // Refuses by default ("Raw queries not supported").
  async::Task<Value> aquery(std::string query, std::optional<Value> params = std::nullopt);

 protected:
  virtual async::Task<void> do_store(std::string key, Value value, MemoryStoreOptions options) = 0;
  virtual async::Task<std::optional<Value>> do_retrieve(std::string key) = 0;
  virtual async::Task<std::vector<Value>> do_search(MemoryQuery query, std::int64_t limit,
                                                    std::optional<Value> filters) = 0;
  virtual async::Task<bool> do_delete(std::string key) = 0;
  virtual async::Task<void> do_subscribe(std::string channel,
                                         std::function<async::Task<void>(Value)> callback);
  virtual async::Task<Value> do_aquery(std::string query, std::optional<Value> params);
};

}  // namespace korvel::memory

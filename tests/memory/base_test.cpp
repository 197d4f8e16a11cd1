#include "korvel/memory/base.hpp"

#include <gtest/gtest.h>

#include <map>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory {
namespace {

// A host's memory supplying only the four required operations.
class NoteBook : public Memory {
 public:
  std::map<std::string, Value> notes;
  std::optional<MemoryQuery> last_query;
  std::int64_t last_limit = -1;
  std::optional<Value> last_filters;

 protected:
  async::Task<void> do_store(std::string key, Value value, MemoryStoreOptions) override {
    notes[key] = std::move(value);
    co_return;
  }
  async::Task<std::optional<Value>> do_retrieve(std::string key) override {
    auto it = notes.find(key);
    co_return it == notes.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  async::Task<std::vector<Value>> do_search(MemoryQuery query, std::int64_t limit,
                                            std::optional<Value> filters) override {
    last_query = std::move(query);
    last_limit = limit;
    last_filters = std::move(filters);
    co_return std::vector<Value>{};
  }
  async::Task<bool> do_delete(std::string key) override { co_return notes.erase(key) > 0; }
};

template <class T>
std::string refusal(async::Task<T> task) {
  try {
    async::run(std::move(task));
  } catch (const NotImplementedError& e) {
    return e.what();
  }
  return "no refusal";
}

TEST(MemoryInterfaces, DefaultsPassThroughAndOptionalOperationsRefuseWhenAwaited) {
  NoteBook book;
  async::run(book.store("k", 1, Value{{"ttl", 5}}));
  EXPECT_EQ(async::run(book.retrieve("k")), Value(1));
  EXPECT_TRUE(async::run(book.delete_("k")));
  async::run(book.search());
  EXPECT_EQ(book.last_query, MemoryQuery(std::string()));
  EXPECT_EQ(book.last_limit, 10);
  EXPECT_FALSE(book.last_filters);
  EXPECT_THROW(MemoryStoreOptions(Value{{"key", 2}}), TypeError);  // repeats a parameter

  auto pending = book.aquery("select");  // calling does not refuse; awaiting does
  EXPECT_EQ(refusal(std::move(pending)), "Raw queries not supported");
  EXPECT_EQ(refusal(book.subscribe("c", [](Value) -> async::Task<void> { co_return; })),
            "Subscriptions not supported");

  NoteBook other;
  EXPECT_NE(book.graph, other.graph);
  EXPECT_EQ(refusal(book.graph->traverse("alice")), "Graph traversal not supported");
  GraphMemory plain;
  EXPECT_EQ(refusal(plain.create("a", "b", "knows")), "Graph relationships not supported");
}

}  // namespace
}  // namespace korvel::memory

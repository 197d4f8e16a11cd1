// A content store of the host's own, written against the interface alone: it keeps no keys by
// source (so a delete walks it) and, told to, keeps every chunk record it is given as a map of
// the chunk's fields, as a store writing them out would, handing those maps back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge::test {

class HostContent : public ContentStore {
 public:
  // How the store keeps the chunk records it is given.
  enum class Keeps { AS_GIVEN, MAPS };
  explicit HostContent(Keeps keeps = Keeps::AS_GIVEN) : keeps_(keeps) {}

  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue> metadata,
                          std::optional<std::string> tenant) override {
    using Record = std::shared_ptr<const contracts::KnowledgeChunk>;
    if (const auto* record = std::get_if<Record>(&value); record && keeps_ == Keeps::MAPS) {
      value = Value{{"id", (*record)->id},
                    {"content", (*record)->content},
                    {"source_id", (*record)->source_id},
                    {"metadata", (*record)->metadata}};
    }
    co_await inner_.store(std::move(key), std::move(value), std::move(metadata), std::move(tenant));
  }
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override {
    co_return co_await inner_.get(std::move(key), std::move(tenant));
  }
  async::Task<bool> delete_(std::string key, std::optional<std::string> tenant) override {
    co_return co_await inner_.delete_(std::move(key), std::move(tenant));
  }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string> tenant) override {
    co_return co_await inner_.all(std::move(tenant));
  }
  async::Task<std::vector<KeyedValue>> items(std::optional<std::string> tenant) override {
    co_return co_await inner_.items(std::move(tenant));
  }
  async::Task<std::vector<ScoredKey>> search_text(std::string query, std::int64_t top_k,
                                                  std::optional<std::string> tenant) override {
    co_return co_await inner_.search_text(std::move(query), top_k, std::move(tenant));
  }
  bool accepts_tenant(StoreOp) const override { return true; }

  // The map held under `key` in the default namespace (which must be one).
  Value held_map(const std::string& key) {
    return std::get<Value>(*async::run(inner_.get(key, std::nullopt)));
  }
  // Holds `chunk` under `key` as given.
  void put(const std::string& key, Value chunk) {
    async::run(inner_.store(key, std::move(chunk), std::nullopt, std::nullopt));
  }

 private:
  Keeps keeps_;
  InMemoryContentStore inner_;
};

}  // namespace korvel::runtime::knowledge::test
